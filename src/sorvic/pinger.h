#pragma once

#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <memory>
#include <vector>

#include "lib/kit/errors/error.h"
#include "lib/kit/runtime/channel.h"
#include "lib/kit/runtime/clock.h"
#include "lib/kit/runtime/context.h"
#include "lib/kit/runtime/task_fwd.h"
#include "sorvic/echo.h"
#include "sorvic/reply.h"

namespace zendor::sorvic {

// Marks a probe that got no reply within its timeout.
inline const kit::errors::Error& ErrTimeout = kit::errors::Sentinel("probe timeout");

struct Config {
  boost::asio::ip::address BindAddr4;
  boost::asio::ip::address BindAddr6;
  bool RawSocket = false;  // raw ICMP sockets; else datagram ping sockets
};

// Binds to every address, with datagram sockets.
Config DefaultConfig();

// The outcome of one burst.
struct Result {
  int Sent = 0;
  int Lost = 0;
  std::vector<std::chrono::nanoseconds> RTT;  // one per answered probe, in probe order
};

// The process's ICMP echo engine: one IPv4 and one IPv6 socket shared by any
// number of concurrent probes, each reply routed to its probe by the random
// token in its data.
class Pinger {
 public:
  struct Impl;
  explicit Pinger(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

  // Reads both sockets until ctx ends, then closes them and returns once both
  // readers have stopped. Call once; probes get replies only while it runs,
  // and sends fail with "packet transmit: ..." after it returned.
  kit::runtime::Task<void> Start(kit::runtime::Context ctx) const;

  // count probes to address in sequence, waiting delay after each. A probe
  // without reply within timeout counts as lost; any other failure ends the
  // burst with that error.
  kit::runtime::Task<kit::errors::Result<Result>> Ping(kit::runtime::Context ctx,
                                                       boost::asio::ip::address address, int count,
                                                       std::chrono::nanoseconds delay,
                                                       std::chrono::nanoseconds timeout) const;

  // One echo request carrying a fresh token as its data; the first echo reply
  // carrying that token, ErrTimeout after timeout, or the send's error.
  kit::runtime::Task<kit::errors::Result<Reply>> Probe(kit::runtime::Context ctx,
                                                       boost::asio::ip::address address, Echo echo,
                                                       std::chrono::nanoseconds timeout) const;

  // Receive errors, delivered only to a reader already waiting; others are dropped.
  kit::runtime::Channel<kit::errors::Error> Error() const;

 private:
  std::shared_ptr<Impl> impl_;
};

// Opens the IPv4 socket, then the IPv6 one ("IPv4 socket: ...", "IPv6 socket:
// ..."); without both there is no engine. clock times the probes and must
// outlive the engine.
kit::errors::Result<std::shared_ptr<Pinger>> NewPinger(
    const Config& config, const kit::runtime::Clock& clock = kit::runtime::RealClock());

}  // namespace zendor::sorvic
