/*
 * Dials TCP connections in two ways. SystemDialer resolves the host, then tries each resolved
 * address with a per-address timeout and sets keep-alive on the first that connects. When the
 * ReliableHostMap is enabled and knows the address, ReliableDialer races a system dial against the
 * map's addresses tried in order. The map dial starts after the configured Delay, or sooner if the
 * system dial fails. Connection owns the resulting descriptor and closes it unless released.
 */
#include "capability/hostmap/dialer.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "capability/hostmap/host_map.h"
#include "capability/hostmap/reliable_host_map.h"
#include "lib/kit/netaddr/host_port.h"
#include "lib/kit/netlookup/lookup.h"
#include "lib/kit/runtime/blocking.h"
#include "lib/kit/runtime/cancel_on_done.h"
#include "lib/kit/runtime/channel.h"
#include "lib/kit/runtime/clock.h"
#include "lib/kit/runtime/task_registry.h"

namespace zendor::capability::hostmap {
namespace {

namespace asio = boost::asio;
namespace errors = kit::errors;
namespace runtime = kit::runtime;
using runtime::Context;
using runtime::Task;
using DialResult = errors::Result<Connection>;

// Uses the same period for the idle time before the first probe and for the gap between probes.
void SetKeepAlive(int fd, std::chrono::seconds period) {
  const int on = 1;
  const int seconds = static_cast<int>(period.count());
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &seconds, sizeof seconds);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &seconds, sizeof seconds);
}

// Connects to one address, ending early when ctx ends or timeout passes; a
// connection made as they do is kept.
Task<DialResult> Connect(Context ctx, kit::netlookup::Address at, std::chrono::seconds timeout) {
  auto executor = co_await asio::this_coro::executor;
  auto socket = std::make_shared<asio::ip::tcp::socket>(executor);
  asio::ip::tcp::endpoint endpoint;
  // Copies the lookup result's raw sockaddr and sets its length, so IPv4 and IPv6 addresses both
  // fit.
  std::memcpy(endpoint.data(), at.Get(), at.Length);
  endpoint.resize(at.Length);
  auto [limit, cancel] = runtime::WithTimeout(ctx, runtime::RealClock(), timeout);
  // Cancelling the socket when limit ends turns either the context's end or the timeout into
  // operation_aborted.
  runtime::DoneRegistration give_up = runtime::CancelOnDone(limit, socket);
  auto connect = socket->async_connect(endpoint, asio::as_tuple(asio::use_awaitable));
  const auto [ec] = co_await std::move(connect);
  give_up.Reset();
  cancel();
  // An abort reports the caller's context error if ctx is done, and a timeout otherwise.
  if (ec == asio::error::operation_aborted) {
    if (auto err = ctx.Err()) co_return tl::unexpected(err);
    co_return tl::unexpected(errors::New("i/o timeout"));
  }
  if (ec) co_return tl::unexpected(errors::Errorf("connect: {}", ec.message()));
  const int fd = socket->release();
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  co_return Connection(fd);
}

// Dials the map's addresses one after another; the last error when none connects.
Task<DialResult> DialInOrder(Context ctx, SystemDialer dialer, std::string network,
                             std::string target, std::vector<std::string> addresses,
                             logger::Logger logger, std::string name) {
  // This value stays "no addresses" only when the list is empty.
  errors::Error last = errors::New("no addresses");
  for (const auto& candidate : addresses) {
    logger.Debugf("ReliableDialer({}) dialing {}, trying {}", name, target, candidate);
    auto dial = dialer.Dial(ctx, network, candidate);
    DialResult result = co_await std::move(dial);
    if (result) co_return result;
    last = result.error();
    logger.Debugf("ReliableDialer({}) dialing {}, failed {}: {}", name, target, candidate, last);
    // Every later dial would fail at once on the same ended context.
    if (ctx.Err()) break;
  }
  co_return tl::unexpected(last);
}

}  // namespace

// Closes the descriptor held before taking over the other's. A self-move changes nothing.
Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.Release();
  }
  return *this;
}

Connection::~Connection() {
  if (fd_ >= 0) ::close(fd_);
}

// Leaves -1 behind, so the destructor will not close the handed-out descriptor.
int Connection::Release() { return std::exchange(fd_, -1); }

Task<DialResult> SystemDialer::Dial(Context ctx, std::string network, std::string address) const {
  if (auto err = ctx.Err()) co_return tl::unexpected(err);
  const auto [host, port] = kit::netaddr::SplitHostPortLenient(address);
  // A network ending in '4' limits lookup to IPv4, one ending in '6' to IPv6, and anything else
  // allows both.
  const int family =
      network.ends_with('4') ? AF_INET : network.ends_with('6') ? AF_INET6 : AF_UNSPEC;
  bool is_v4 = false;
  errors::Result<std::vector<kit::netlookup::Address>> found;
  if (!CanonicalAddress(host, &is_v4).empty()) {
    // A numeric host needs no name service, nor a blocking thread.
    found = kit::netlookup::LookupHost(host, port, family);
  } else {
    auto lookup = runtime::RunBlocking(Lookups, ctx, [host = host, port = port, family] {
      return kit::netlookup::LookupHost(host, port, family);
    });
    found = co_await std::move(lookup);
  }
  // Lookup and connect failures both carry the prefix "dial tcp <address>:", using the address as
  // the caller gave it.
  if (!found) co_return tl::unexpected(errors::Errorf("dial tcp {}: {}", address, found.error()));
  errors::Error last;
  for (const auto& at : *found) {
    auto connect = Connect(ctx, at, ConnectTimeout);
    DialResult conn = co_await std::move(connect);
    if (conn) {
      SetKeepAlive(conn->Fd(), KeepAlive);
      co_return conn;
    }
    last = conn.error();
    if (ctx.Err()) break;
  }
  co_return tl::unexpected(errors::Errorf("dial tcp {}: {}", address, last));
}

ReliableDialer::ReliableDialer(std::shared_ptr<ReliableHostMap> map, SystemDialer dialer)
    : map_(std::move(map)), dialer_(dialer) {}

Task<DialResult> ReliableDialer::DialContext(Context ctx, std::string network,
                                             std::string address) const {
  ReliableHostMap::LookupResult mapped;
  // A disabled map, or an address the map does not know, goes straight to the system dialer with
  // no race.
  if (map_->Enabled()) mapped = map_->Lookup(network, address);
  if (!mapped.Found) {
    auto dial = dialer_.Dial(ctx, network, address);
    DialResult result = co_await std::move(dial);
    co_return result;
  }

  // Room for both results, so a dial that finishes after the caller has its
  // answer never waits; its connection closes with the channel.
  runtime::Channel<DialResult> results(2);
  // Separate children of ctx, so each side can cancel the other without ending the caller's
  // context.
  auto [system_ctx, cancel_system] = runtime::WithCancel(ctx);
  auto [map_ctx, cancel_map] = runtime::WithCancel(ctx);
  const runtime::Labels labels = {{"role", "reliable-dialer-dial"},
                                  {"origin", "hostmap.ReliableDialer.DialContext"}};

  // The system dial starts at once, and its success cancels the map dial.
  runtime::StartLabeledTask(
      system_ctx, labels,
      [dialer = dialer_, results, cancel_map, network, address](Context task_ctx) -> Task<void> {
        auto dial = dialer.Dial(task_ctx, network, address);
        DialResult result = co_await std::move(dial);
        if (result) cancel_map();
        results.TrySend(std::move(result));
      });
  // The map dial is started only after the head start below, or never if the system dial succeeds
  // within it.
  auto start_map_dial = [&] {
    runtime::StartLabeledTask(
        map_ctx, labels,
        [dialer = dialer_, results, cancel_system, network, address,
         addresses = std::move(mapped.Addresses), logger = map_->Log(),
         name = map_->Name()](Context task_ctx) -> Task<void> {
          auto dial = DialInOrder(task_ctx, dialer, network, address, addresses, logger, name);
          DialResult result = co_await std::move(dial);
          if (result) cancel_system();
          results.TrySend(std::move(result));
        });
  };
  auto next = [&](Context until) { return results.Receive(until); };

  // Gives the system dial a head start of Delay on the map's clock. With the default 300ms, a
  // system dial that connects in 100ms is the answer, and the map is never dialed.
  auto [head_start, cancel_head_start] =
      runtime::WithTimeout(ctx, map_->Clock(), map_->Config().Delay);
  auto early = next(head_start);
  std::optional<DialResult> first = co_await std::move(early);
  cancel_head_start();
  std::optional<DialResult> answer;
  if (first && *first) {
    answer = std::move(first);
  } else if (!ctx.Err()) {
    start_map_dial();
    // No result came during the head start, so the first of the two dials to finish is awaited.
    if (!first) {
      auto later = next(ctx);
      first = co_await std::move(later);
    }
    if (first && *first) {
      answer = std::move(first);
    } else if (first) {
      auto second = next(ctx);
      answer = co_await std::move(second);
    }
  }
  // Both sides are cancelled in every case, so a dial still running stops.
  cancel_system();
  cancel_map();
  // No answer means a receive ended with ctx, or ctx ended during the head start. Either way the
  // caller's context error is returned.
  if (!answer) co_return tl::unexpected(ctx.Err());
  co_return std::move(*answer);
}

}  // namespace zendor::capability::hostmap
