/*
 * Starts the local HTTP API. Start parses the address, resolves it to a unix or TCP endpoint (name
 * lookups run on the lookups pool), binds and listens, then wraps the acceptor in a Listener whose
 * handler passes each request to one shared Routes, and awaits the listener's Serve on its strand.
 * mu_ guards listener_ and stopped_. Start checks both twice: before resolving and again just
 * before binding, so a Stop that arrives during resolution wins. Stop marks the server stopped and
 * shuts down whatever listener exists; with none, it only leaves stopped_ set, so a later Start is
 * refused.
 */
#include "socket/server.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "lib/kit/netaddr/host_port.h"
#include "lib/kit/runtime/blocking.h"
#include "lib/kit/runtime/task.h"
#include "logger/process.h"
#include "socket/address.h"
#include "socket/listener.h"
#include "socket/routes.h"

namespace zendor::socket {

namespace asio = boost::asio;
namespace errors = kit::errors;
using kit::runtime::Task;

namespace {

// Formats a failed listen step as "listen <network> <address>: <op>: <system message>", for
// example "listen tcp :8080: bind: Address already in use".
errors::Error ListenError(const Address& address, std::string_view op,
                          const boost::system::error_code& ec) {
  return errors::Errorf("listen {} {}: {}: {}", address.network, address.address, op, ec.message());
}

// A stale socket left by an earlier run goes; anything else at the path stays
// and makes the listen fail.
void RemoveStaleSocket(const std::string& path) {
  struct stat info {};
  // lstat judges a symlink at the path as itself, so a link is never followed or removed. A
  // regular file or directory stays in place and makes the later bind fail.
  if (::lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) ::unlink(path.c_str());
}

Task<errors::Result<Protocol::endpoint>> ResolveEndpoint(kit::runtime::BlockingPool& lookups,
                                                         Address address) {
  if (address.network == "unix") {
    // sun_path must keep a byte for the terminating NUL, so a path of sizeof(sun_path) bytes or
    // more is refused here with the text a failed bind would give.
    if (address.address.size() >= sizeof(sockaddr_un::sun_path)) {
      co_return tl::unexpected(
          errors::Errorf("listen unix {}: bind: invalid argument", address.address));
    }
    co_return Protocol::endpoint(asio::local::stream_protocol::endpoint(address.address));
  }
  // TCP addresses are host:port. A port that LookupPort cannot read fails with the "listen tcp"
  // prefix and its message.
  auto split = kit::netaddr::SplitHostPort(address.address);
  if (!split) co_return tl::unexpected(split.error());
  auto [host, port_text] = *split;
  auto port = LookupPort(port_text);
  if (!port)
    co_return tl::unexpected(
        errors::Errorf("listen tcp {}: {}", address.address, port.error().Message()));
  boost::system::error_code ec;
  // A literal IP address needs no lookup, so it never touches the blocking pool.
  auto ip = asio::ip::make_address(host, ec);
  if (!ec)
    co_return Protocol::endpoint(asio::ip::tcp::endpoint(ip, static_cast<std::uint16_t>(*port)));
  // Name resolution blocks, so it runs on the lookups pool with an io_context of its own. host and
  // port are captured by value because the lambda runs on another thread. Only the first result is
  // used, so a name with several addresses is listened on at just one of them.
  auto lookup = kit::runtime::RunBlocking(
      lookups, kit::runtime::Background(),
      [host, port = *port]() -> errors::Result<Protocol::endpoint> {
        asio::io_context io;
        asio::ip::tcp::resolver resolver(io);
        boost::system::error_code ec;
        auto results = resolver.resolve(host, std::to_string(port), ec);
        // A lookup that succeeds with no results is reported as "no such host".
        if (ec || results.empty()) {
          return tl::unexpected(errors::Errorf("listen tcp {}: lookup {}: {}",
                                               kit::netaddr::JoinHostPort(host, std::to_string(port)),
                                               host, ec ? ec.message() : "no such host"));
        }
        return Protocol::endpoint(results.begin()->endpoint());
      });
  co_return co_await std::move(lookup);
}

errors::Result<Acceptor> Listen(const Address& address, const Protocol::endpoint& endpoint,
                                const Strand& strand) {
  // The acceptor is made on the strand that the Listener later serves on.
  Acceptor acceptor(strand);
  boost::system::error_code ec;
  if (acceptor.open(endpoint.protocol(), ec))
    return tl::unexpected(ListenError(address, "socket", ec));
  // SO_REUSEADDR lets a restart bind a TCP port that is still in TIME_WAIT. Its error is ignored:
  // bind reuses ec.
  if (address.network == "tcp") acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  // The stale socket is removed just before bind, because bind fails on any path that already
  // exists.
  if (address.network == "unix") RemoveStaleSocket(address.address);
  if (acceptor.bind(endpoint, ec)) return tl::unexpected(ListenError(address, "bind", ec));
  // Nothing can connect before listen, so the mode is in place before anyone can.
  if (address.network == "unix" && ::chmod(address.address.c_str(), 0600) != 0) {
    ::unlink(address.address.c_str());
    return tl::unexpected(ListenError(address, "chmod", {errno, boost::system::system_category()}));
  }
  // max_listen_connections asks for the system's largest backlog. Like the chmod failure above,
  // this failure also removes the socket file that bind created.
  if (acceptor.listen(asio::socket_base::max_listen_connections, ec)) {
    if (address.network == "unix") ::unlink(address.address.c_str());
    return tl::unexpected(ListenError(address, "listen", ec));
  }
  return acceptor;
}

bool BeyondLoopback(const Protocol::endpoint& endpoint) {
  if (endpoint.protocol().family() != AF_INET && endpoint.protocol().family() != AF_INET6)
    return false;
  asio::ip::tcp::endpoint tcp;
  tcp.resize(endpoint.size());
  std::memcpy(tcp.data(), endpoint.data(), endpoint.size());
  return !tcp.address().is_loopback();
}

}  // namespace

Server::Server(kit::runtime::BlockingPool& lookups, kit::runtime::BlockingPool& local_work,
               std::shared_ptr<Zendor> zendor, std::shared_ptr<ProcessProfiles> profiles,
               const kit::runtime::Clock& clock)
    : lookups_(lookups),
      local_work_(local_work),
      zendor_(std::move(zendor)),
      profiles_(std::move(profiles)),
      clock_(clock) {}

Server::~Server() = default;

// An empty Error lets Start go on. Stop does not clear listener_, so a Start after a Stop of a
// running server gets "server already running", not ErrServerClosed.
errors::Error Server::Refusal() const {
  if (listener_) return errors::New("server already running");
  if (stopped_) return ErrServerClosed;
  return {};
}

Task<errors::Error> Server::Start(std::string text) {
  {
    std::lock_guard lock(mu_);
    // This early check keeps a refused Start from building routes or resolving anything.
    if (errors::Error refused = Refusal()) co_return refused;
  }
  // The handler lambda holds the routes by shared_ptr, so they live as long as the listener that
  // calls them.
  auto routes = std::make_shared<const Routes>(lookups_, local_work_, zendor_, profiles_, clock_);
  auto address = ParseAddress(text);
  if (!address) {
    logger::Error("invalid socket address", address.error());
    co_return address.error();
  }
  auto resolve = ResolveEndpoint(lookups_, *address);
  // The resolution is awaited outside the lock, so a Stop can come in meanwhile.
  errors::Result<Protocol::endpoint> endpoint = co_await std::move(resolve);
  if (!endpoint) {
    logger::Error("invalid socket address", endpoint.error());
    co_return endpoint.error();
  }

  std::shared_ptr<Listener> listener;
  {
    std::lock_guard lock(mu_);
    // A Start or a Stop may have come while the address was resolved.
    if (errors::Error refused = Refusal()) co_return refused;
    // The listener is made and published under the same lock as the second check, so a Stop either
    // sees it or has already set stopped_ before it.
    Strand strand = NewStrand();
    auto acceptor = Listen(*address, *endpoint, strand);
    if (!acceptor) {
      logger::Error("invalid socket address", acceptor.error());
      co_return acceptor.error();
    }
    // The unix path handed over lets the listener remove the socket file when it closes; TCP
    // passes an empty path.
    listener = std::make_shared<Listener>(
        strand, std::move(*acceptor), "local API",
        [routes](Request request) { return routes->Serve(std::move(request)); },
        address->network == "unix" ? address->address : "", clock_);
    listener_ = listener;
  }
  if (BeyondLoopback(*endpoint)) {
    logger::Warn("socket server listens beyond loopback: the API has no authentication", "addr",
                 address->address);
  }
  logger::Info("running socket server", "addr", address->address);
  // Start's coroutine waits here until Serve finishes, so its Error is whatever the listener ends
  // with.
  auto serve = asio::co_spawn(listener->strand(), listener->Serve(), asio::use_awaitable);
  co_return co_await std::move(serve);
}

Task<void> Server::Stop() {
  std::shared_ptr<Listener> listener;
  {
    std::lock_guard lock(mu_);
    // stopped_ is set even when no listener exists yet, so a Start in progress is refused at its
    // second check.
    stopped_ = true;
    // The listener is copied out so that Shutdown is awaited without holding mu_, which Start's
    // checks also take.
    listener = listener_;
  }
  if (!listener) co_return;
  auto shutdown = listener->Shutdown();
  co_await std::move(shutdown);
}

}  // namespace zendor::socket
