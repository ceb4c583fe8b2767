#include "capability/hostmap/dialer.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "capability/hostmap/host_map.h"
#include "capability/hostmap/reliable_host_map.h"
#include "kit/netlookup/lookup.h"

namespace zendor::capability::hostmap {
namespace {

namespace errors = kit::errors;
using kit::runtime::Context;

errors::Error SysError(std::string_view op, int code) {
  return errors::Errorf("{}: {}", op, std::strerror(code));
}

// Connects fd to one address, waking early when ctx ends.
errors::Error Connect(const Context& ctx, int fd, const sockaddr* address, socklen_t length,
                      std::chrono::seconds timeout) {
  if (::connect(fd, address, length) == 0) return {};
  if (errno != EINPROGRESS) return SysError("connect", errno);
  const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) return SysError("eventfd", errno);
  auto registration = ctx.OnDone([wake] {
    const std::uint64_t one = 1;
    (void)!::write(wake, &one, sizeof one);
  });
  pollfd fds[2] = {{fd, POLLOUT, 0}, {wake, POLLIN, 0}};
  int ready;
  do {
    ready = ::poll(fds, 2, static_cast<int>(std::chrono::milliseconds(timeout).count()));
  } while (ready < 0 && errno == EINTR);
  registration.Reset();
  ::close(wake);
  if (auto err = ctx.Err()) return err;
  if (ready == 0) return errors::New("i/o timeout");
  int code = 0;
  socklen_t size = sizeof code;
  getsockopt(fd, SOL_SOCKET, SO_ERROR, &code, &size);
  return code == 0 ? errors::Error() : SysError("connect", code);
}

void SetKeepAlive(int fd, std::chrono::seconds period) {
  const int on = 1;
  const int seconds = static_cast<int>(period.count());
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &seconds, sizeof seconds);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &seconds, sizeof seconds);
}

// Results of the two dials of one race. Either dial may finish after the
// caller has its answer; its connection then closes with the race.
struct Race {
  std::mutex mutex;
  std::condition_variable posted;
  std::deque<errors::Result<Connection>> results;
  bool caller_done = false;

  void Post(errors::Result<Connection> result) {
    std::lock_guard lock(mutex);
    if (caller_done) return;
    results.push_back(std::move(result));
    posted.notify_all();
  }
};

}  // namespace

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

int Connection::Release() { return std::exchange(fd_, -1); }

errors::Result<Connection> SystemDialer::Dial(const Context& ctx, std::string_view network,
                                              std::string_view address) const {
  if (auto err = ctx.Err()) return tl::unexpected(err);
  const auto [host, port] = SplitHostPort(address);
  const int family =
      network.ends_with('4') ? AF_INET : network.ends_with('6') ? AF_INET6 : AF_UNSPEC;
  auto found = kit::netlookup::LookupHost(host, port, family);
  if (!found) return tl::unexpected(errors::Errorf("dial tcp {}: {}", address, found.error()));
  errors::Error last;
  for (const auto& at : *found) {
    Connection conn(::socket(at.Family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (conn.Fd() < 0) {
      last = SysError("socket", errno);
      continue;
    }
    last = Connect(ctx, conn.Fd(), at.Get(), at.Length, ConnectTimeout);
    if (last) continue;
    SetKeepAlive(conn.Fd(), KeepAlive);
    fcntl(conn.Fd(), F_SETFL, fcntl(conn.Fd(), F_GETFL) & ~O_NONBLOCK);
    return conn;
  }
  return tl::unexpected(errors::Errorf("dial tcp {}: {}", address, last));
}

ReliableDialer::ReliableDialer(std::shared_ptr<ReliableHostMap> map, SystemDialer dialer)
    : map_(std::move(map)), dialer_(dialer) {}

errors::Result<Connection> ReliableDialer::DialContext(const Context& ctx,
                                                       std::string_view network,
                                                       std::string_view address) const {
  if (!map_->Enabled()) return dialer_.Dial(ctx, network, address);
  auto mapped = map_->Lookup(ctx, network, address);
  if (!mapped.Found) return dialer_.Dial(ctx, network, address);

  auto race = std::make_shared<Race>();
  auto [system_ctx, cancel_system] = kit::runtime::WithCancel(ctx);
  auto [map_ctx, cancel_map] = kit::runtime::WithCancel(ctx);
  const std::string target(address);
  const std::string net(network);

  std::thread([race, dialer = dialer_, system_ctx, cancel_map, net, target] {
    auto result = dialer.Dial(system_ctx, net, target);
    if (result) cancel_map();
    race->Post(std::move(result));
  }).detach();

  auto start_map_dial = [&, addresses = std::move(mapped.Addresses)] {
    std::thread([race, dialer = dialer_, map_ctx, cancel_system, net, target, addresses,
                 logger = map_->Log(), name = map_->Name()] {
      errors::Error last = errors::New("no addresses");
      for (const auto& candidate : addresses) {
        logger.Debugf("ReliableDialer({}) dialing {}, trying {}", name, target, candidate);
        auto result = dialer.Dial(map_ctx, net, candidate);
        if (result) {
          cancel_system();
          race->Post(std::move(result));
          return;
        }
        last = result.error();
        logger.Debugf("ReliableDialer({}) dialing {}, failed {}: {}", name, target, candidate, last);
      }
      race->Post(tl::unexpected(last));
    }).detach();
  };

  auto wake = ctx.OnDone([race] {
    std::lock_guard lock(race->mutex);
    race->posted.notify_all();
  });
  std::unique_lock lock(race->mutex);
  auto finish = [&](errors::Result<Connection> result) {
    race->caller_done = true;
    race->results.clear();
    lock.unlock();
    cancel_system();
    cancel_map();
    return result;
  };
  auto next_result = [&](auto until) -> std::optional<errors::Result<Connection>> {
    race->posted.wait_until(lock, until, [&] { return !race->results.empty() || ctx.Err(); });
    if (race->results.empty()) return std::nullopt;
    auto result = std::move(race->results.front());
    race->results.pop_front();
    return result;
  };
  const auto forever = std::chrono::steady_clock::time_point::max();

  auto first = next_result(std::chrono::steady_clock::now() + map_->Config().Delay);
  if (first && *first) return finish(std::move(*first));
  if (auto err = ctx.Err()) return finish(tl::unexpected(err));
  lock.unlock();
  start_map_dial();
  lock.lock();
  if (!first) {
    first = next_result(forever);
    if (!first) return finish(tl::unexpected(ctx.Err()));
    if (*first) return finish(std::move(*first));
  }
  auto second = next_result(forever);
  if (!second) return finish(tl::unexpected(ctx.Err()));
  return finish(std::move(*second));
}

}  // namespace zendor::capability::hostmap
