#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "lib/kit/errors/error.h"
#include "lib/kit/runtime/blocking_pool.h"
#include "lib/kit/runtime/context.h"
#include "lib/kit/runtime/task_fwd.h"

namespace zendor::capability::hostmap {

class ReliableHostMap;

// An owned, connected TCP socket; closed when destroyed.
class Connection {
 public:
  Connection() = default;
  explicit Connection(int fd) : fd_(fd) {}
  Connection(Connection&& other) noexcept : fd_(other.Release()) {}
  Connection& operator=(Connection&& other) noexcept;
  ~Connection();

  int Fd() const { return fd_; }
  // Hands the descriptor over; the connection no longer closes it.
  int Release();

 private:
  int fd_ = -1;
};

// Dials "host:port": a name through the system resolver (on Lookups'
// threads, which must outlive the dialer), trying its addresses in order; each connect waits on the
// runtime, without a thread, limited by the connect timeout and by ctx. Connected sockets are
// blocking and keep TCP alive at the keep-alive period.
struct SystemDialer {
  kit::runtime::BlockingPool& Lookups;
  std::chrono::seconds ConnectTimeout{60};
  std::chrono::seconds KeepAlive{30};

  kit::runtime::Task<kit::errors::Result<Connection>> Dial(kit::runtime::Context ctx,
                                                           std::string network,
                                                           std::string address) const;
};

// Races the system dial against the host map's addresses for hosts in the
// map: the system dial gets the map's delay as a head start, then the map's
// addresses are dialled one after another; the first connection wins and a
// connection finished after the winner is closed. Hosts not in the map, or
// a disabled map, get the system dial alone. Each dial is a labelled task.
class ReliableDialer {
 public:
  ReliableDialer(std::shared_ptr<ReliableHostMap> map, SystemDialer dialer);

  kit::runtime::Task<kit::errors::Result<Connection>> DialContext(kit::runtime::Context ctx,
                                                                  std::string network,
                                                                  std::string address) const;

  const std::shared_ptr<ReliableHostMap>& Map() const { return map_; }

 private:
  std::shared_ptr<ReliableHostMap> map_;
  SystemDialer dialer_;
};

}  // namespace zendor::capability::hostmap
