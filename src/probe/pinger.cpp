/*
 * Turns one echo burst of the shared engine into probe statistics. Ping resolves the host through
 * a shared lookup on the blocking pool, bounded by the burst timeout, and takes the first IPv4 or
 * IPv6 address. It then runs the burst on the engine and fills ProbeStatistics from the counts and
 * round trips that come back. Without an engine, Start returns at once and Ping fails with the
 * saved reason the engine could not be opened.
 */
#include "probe/pinger.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "lib/kit/netlookup/shared_lookup.h"
#include "lib/kit/runtime/clock.h"
#include "lib/kit/runtime/task.h"
#include "sorvic/pinger.h"

namespace zendor::probe {

namespace asio = boost::asio;
namespace errors = kit::errors;
namespace runtime = kit::runtime;
using runtime::Task;

namespace {

// The first IP address among those the system resolver gave.
errors::Result<asio::ip::address> FirstIp(const std::vector<kit::netlookup::Address>& found) {
  // Addresses of other families are skipped; the first IPv4 or IPv6 address wins, in the order the
  // resolver gave them.
  for (const auto& address : found) {
    if (address.Family() == AF_INET) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(address.Get());
      asio::ip::address_v4::bytes_type bytes;
      // The address bytes are copied out of the socket address as they stand, in network order,
      // which is the order asio's byte arrays hold.
      std::memcpy(bytes.data(), &in->sin_addr, bytes.size());
      return asio::ip::address_v4(bytes);
    }
    if (address.Family() == AF_INET6) {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address.Get());
      asio::ip::address_v6::bytes_type bytes;
      std::memcpy(bytes.data(), &in6->sin6_addr, bytes.size());
      // The scope id is kept so that a link-local IPv6 address keeps its interface.
      return asio::ip::address_v6(bytes, in6->sin6_scope_id);
    }
  }
  return tl::unexpected(errors::New("address resolution failed"));
}

}  // namespace

Pinger::Pinger(runtime::BlockingPool& lookups,
               errors::Result<std::shared_ptr<sorvic::Pinger>> engine)
    : lookups_(lookups) {
  // Exactly one of pinger_ and error_ is set. Start and Ping test pinger_ to tell which.
  if (engine) {
    pinger_ = std::move(*engine);
  } else {
    error_ = engine.error();
  }
}

Task<void> Pinger::Start(runtime::Context ctx) const {
  if (!pinger_) co_return;
  auto run = pinger_->Start(std::move(ctx));
  co_await std::move(run);
}

Task<errors::Result<ProbeStatistics>> Pinger::Ping(runtime::Context ctx, std::string host,
                                                   int count, std::chrono::nanoseconds interval,
                                                   std::chrono::nanoseconds timeout) const {
  if (!pinger_) co_return tl::unexpected(errors::Errorf("pinger unavailable: {}", error_));
  // A hung name costs the burst its timeout; a lookup still under way from
  // an earlier burst is joined, never queued again.
  auto [limit, cancel] = runtime::WithTimeout(ctx, runtime::RealClock(), timeout);
  auto lookup = kit::netlookup::SharedLookup(lookups_, limit, host);
  auto found = co_await std::move(lookup);
  // The timer is released as soon as the lookup ends. It bounds only the lookup; the burst below
  // runs under ctx with its own per-echo timeout.
  cancel();
  if (!found) co_return tl::unexpected(errors::Errorf("host resolution failed: {}", found.error()));
  auto address = FirstIp(*found);
  if (!address)
    co_return tl::unexpected(errors::Errorf("host resolution failed: {}", address.error()));

  auto burst = pinger_->Ping(ctx, *address, count, interval, timeout);
  auto result = co_await std::move(burst);
  if (!result) co_return tl::unexpected(result.error());

  ProbeStatistics stats;
  // Received is counted from the requested count, and loss as a fraction of the echoes sent. For
  // example, 4 sent with 1 lost gives a loss of 0.25.
  stats.PacketsRecv = count - result->Lost;
  stats.PacketsSent = result->Sent;
  stats.PacketLoss = static_cast<double>(result->Lost) / static_cast<double>(result->Sent);
  stats.IPAddr = *address;
  stats.Addr = std::move(host);
  SetRoundTrips(stats, std::move(result->RTT));
  co_return stats;
}

}  // namespace zendor::probe
