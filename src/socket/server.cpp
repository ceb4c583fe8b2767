#include "socket/server.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/generic/stream_protocol.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "lib/kit/runtime/blocking.h"
#include "lib/kit/runtime/io.h"
#include "lib/kit/runtime/task.h"
#include "lib/kit/runtime/task_registry.h"
#include "lib/kit/runtime/wait_group.h"
#include "logger/process.h"
#include "socket/address.h"
#include "socket/form.h"
#include "socket/routes.h"

namespace zendor::socket {

namespace asio = boost::asio;
namespace http = boost::beast::http;
namespace errors = kit::errors;
using kit::runtime::Task;
using Protocol = asio::generic::stream_protocol;
using Acceptor = asio::basic_socket_acceptor<Protocol>;
using Strand = asio::strand<asio::io_context::executor_type>;

namespace {

constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);
// Every body is capped before it is decoded: the inspect and reports
// documents are small, and a control body carries one device's settings.
constexpr std::size_t kMaxBody = 1 << 20;

Strand NewStrand() { return asio::make_strand(kit::runtime::Runtime::Process().Executor()); }

errors::Error ListenError(const Address& address, std::string_view op,
                          const boost::system::error_code& ec) {
  return errors::Errorf("listen {} {}: {}: {}", address.network, address.address, op, ec.message());
}

// One client connection. Its fields are touched on its strand only.
struct Session {
  explicit Session(Protocol::socket s) : socket(std::move(s)) {}
  Protocol::socket socket;
  bool idle = true;  // waiting for the next request
};

// Ends ctx when the client closes its side while its request is handled.
Task<void> WatchPeer(std::shared_ptr<Session> session, std::shared_ptr<bool> handled,
                     kit::runtime::CancelFunc cancel) {
  auto wait = session->socket.async_wait(Protocol::socket::wait_read, kAwait);
  auto [ec] = co_await std::move(wait);
  if (ec || *handled) co_return;
  char byte;
  ssize_t n = ::recv(session->socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) cancel();
}

Request ToRequest(const http::request<http::string_body>& message, std::string path,
                  std::string query, kit::runtime::Context ctx) {
  Request request;
  request.method = std::string(message.method_string());
  request.path = std::move(path);
  request.query = std::move(query);
  for (const auto& field : message) {
    request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  request.body = message.body();
  request.ctx = std::move(ctx);
  return request;
}

http::response<http::string_body> ToMessage(Response response, unsigned version, bool keep_alive) {
  http::response<http::string_body> message;
  message.version(version);
  message.result(static_cast<unsigned>(response.status));
  bool typed = false;
  for (const auto& [name, value] : response.headers) {
    message.insert(name, value);
    typed = typed || boost::beast::iequals(name, "Content-Type");
  }
  if (!typed && !response.body.empty()) message.set(http::field::content_type, "text/plain; charset=utf-8");
  message.body() = std::move(response.body);
  message.keep_alive(keep_alive);
  message.prepare_payload();
  return message;
}

}  // namespace

// The listening socket and the connections it accepted.
class Server::Listener : public std::enable_shared_from_this<Server::Listener> {
 public:
  Listener(Strand strand, Acceptor acceptor, Routes routes, std::string unix_path)
      : strand_(std::move(strand)),
        acceptor_(std::move(acceptor)),
        routes_(std::move(routes)),
        unix_path_(std::move(unix_path)) {}

  const Strand& strand() const { return strand_; }

  // The accept loop, on the listener's strand.
  Task<errors::Error> Serve() {
    active_.Add();
    errors::Error result;
    for (;;) {
      auto accept = acceptor_.async_accept(NewStrand(), kAwait);
      auto [ec, socket] = co_await std::move(accept);
      if (Stopping()) {
        result = ErrServerClosed;
        break;
      }
      if (ec == asio::error::connection_aborted) continue;
      if (ec) {
        result = errors::Errorf("accept: {}", ec.message());
        break;
      }
      auto session = std::make_shared<Session>(std::move(socket));
      if (!Track(session)) continue;
      asio::co_spawn(session->socket.get_executor(), RunSession(session),
                     [self = shared_from_this()](std::exception_ptr error) {
                       if (error) kit::runtime::OnTaskException(error, {});
                     });
    }
    CloseAcceptor();
    active_.Done();
    co_return result;
  }

  Task<void> Shutdown() {
    std::set<std::shared_ptr<Session>> sessions;
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
      sessions = sessions_;
    }
    asio::post(strand_, [self = shared_from_this()] { self->CloseAcceptor(); });
    for (const auto& session : sessions) {
      asio::post(session->socket.get_executor(), [session] {
        boost::system::error_code ignored;
        if (session->idle) session->socket.close(ignored);
      });
    }
    auto wait = active_.Wait();
    co_await std::move(wait);
  }

 private:
  bool Stopping() {
    std::lock_guard lock(mu_);
    return stopping_;
  }

  void CloseAcceptor() {
    if (!acceptor_.is_open()) return;
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    if (!unix_path_.empty()) ::unlink(unix_path_.c_str());
  }

  bool Track(const std::shared_ptr<Session>& session) {
    std::lock_guard lock(mu_);
    if (stopping_) return false;
    sessions_.insert(session);
    active_.Add();
    return true;
  }

  void Untrack(const std::shared_ptr<Session>& session) {
    {
      std::lock_guard lock(mu_);
      sessions_.erase(session);
    }
    active_.Done();
  }

  Task<void> Write(Session& session, Response response, const http::request_header<>& header,
                   bool keep_alive) {
    auto message = ToMessage(std::move(response), header.version(), keep_alive);
    if (header.method() == http::verb::head) {
      http::response_serializer<http::string_body> serializer(message);
      auto write = http::async_write_header(session.socket, serializer, kAwait);
      co_await std::move(write);
    } else {
      auto write = http::async_write(session.socket, message, kAwait);
      co_await std::move(write);
    }
  }

  // Reads the body within its cap (a Content-Length beyond it fails with the
  // header already); 413 when it is larger.
  Task<std::optional<Response>> ReadBody(Session& session, boost::beast::flat_buffer& buffer,
                                         http::request_parser<http::string_body>& parser) {
    if (parser.is_done()) co_return std::nullopt;
    if (parser.get()[http::field::expect] == "100-continue") {
      http::response<http::empty_body> go_on(http::status::continue_, parser.get().version());
      auto write = http::async_write(session.socket, go_on, kAwait);
      co_await std::move(write);
    }
    auto read = http::async_read(session.socket, buffer, parser, kAwait);
    auto [ec, n] = co_await std::move(read);
    if (ec == http::error::body_limit) co_return TextError(413, "http: request body too large");
    if (ec) co_return TextError(400, "400 Bad Request");
    co_return std::nullopt;
  }

  Task<void> Handle(std::shared_ptr<Session> session, boost::beast::flat_buffer& buffer,
                    http::request_parser<http::string_body>& parser, bool& keep_alive) {
    const auto& header = parser.get();
    std::string_view target = header.target();
    std::size_t mark = target.find('?');
    auto path = UnescapePath(target.substr(0, mark));
    std::string query(mark == std::string_view::npos ? "" : target.substr(mark + 1));
    if (!path || !path->starts_with("/")) {
      keep_alive = false;
      auto write = Write(*session, TextError(400, "400 Bad Request"), header, false);
      co_await std::move(write);
      co_return;
    }
    auto read = ReadBody(*session, buffer, parser);
    std::optional<Response> refused = co_await std::move(read);
    if (refused) {
      keep_alive = false;
      auto write = Write(*session, std::move(*refused), header, false);
      co_await std::move(write);
      co_return;
    }

    auto [ctx, cancel] = kit::runtime::WithCancel(kit::runtime::Background());
    auto handled = std::make_shared<bool>(false);
    asio::co_spawn(session->socket.get_executor(), WatchPeer(session, handled, cancel),
                   asio::detached);
    auto serve = routes_.Serve(ToRequest(parser.get(), std::move(*path), std::move(query), ctx));
    Response response = co_await std::move(serve);
    *handled = true;
    boost::system::error_code ignored;
    session->socket.cancel(ignored);
    cancel();

    keep_alive = parser.get().keep_alive() && !Stopping();
    auto write = Write(*session, std::move(response), parser.get(), keep_alive);
    co_await std::move(write);
  }

  Task<void> RunSession(std::shared_ptr<Session> session) {
    boost::beast::flat_buffer buffer;
    for (bool keep_alive = true; keep_alive;) {
      http::request_parser<http::string_body> parser;
      parser.body_limit(kMaxBody);
      session->idle = true;
      // A stop that came while the last answer was written found this
      // session busy and left it to end here.
      if (Stopping()) break;
      auto read = http::async_read_header(session->socket, buffer, parser, kAwait);
      auto [ec, n] = co_await std::move(read);
      session->idle = false;
      if (ec) {
        if (ec == http::error::body_limit) {
          auto write = Write(*session, TextError(413, "http: request body too large"), parser.get(), false);
          co_await std::move(write);
        }
        break;
      }
      auto handle = Handle(session, buffer, parser, keep_alive);
      co_await std::move(handle);
    }
    boost::system::error_code ignored;
    session->socket.shutdown(Protocol::socket::shutdown_both, ignored);
    session->socket.close(ignored);
    Untrack(session);
  }

  Strand strand_;
  Acceptor acceptor_;
  const Routes routes_;
  const std::string unix_path_;
  kit::runtime::WaitGroup active_;  // the accept loop and every session
  std::mutex mu_;
  bool stopping_ = false;
  std::set<std::shared_ptr<Session>> sessions_;
};

namespace {

// A stale socket left by an earlier run goes; anything else at the path stays
// and makes the listen fail.
void RemoveStaleSocket(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) ::unlink(path.c_str());
}

Task<errors::Result<Protocol::endpoint>> ResolveEndpoint(Address address) {
  if (address.network == "unix") {
    if (address.address.size() >= sizeof(sockaddr_un::sun_path)) {
      co_return tl::unexpected(errors::Errorf("listen unix {}: bind: invalid argument", address.address));
    }
    co_return Protocol::endpoint(asio::local::stream_protocol::endpoint(address.address));
  }
  auto split = SplitHostPort(address.address);
  if (!split) co_return tl::unexpected(split.error());
  auto [host, port_text] = *split;
  auto port = LookupPort(port_text);
  if (!port) co_return tl::unexpected(errors::Errorf("listen tcp {}: {}", address.address, port.error().Message()));
  boost::system::error_code ec;
  auto ip = asio::ip::make_address(host, ec);
  if (!ec) co_return Protocol::endpoint(asio::ip::tcp::endpoint(ip, static_cast<std::uint16_t>(*port)));
  auto lookup = kit::runtime::RunBlocking(kit::runtime::Background(), [host, port = *port]()
                                              -> errors::Result<Protocol::endpoint> {
    asio::io_context io;
    asio::ip::tcp::resolver resolver(io);
    boost::system::error_code ec;
    auto results = resolver.resolve(host, std::to_string(port), ec);
    if (ec || results.empty()) {
      return tl::unexpected(errors::Errorf("listen tcp {}:{}: lookup {}: {}", host, port, host,
                                           ec ? ec.message() : "no such host"));
    }
    return Protocol::endpoint(results.begin()->endpoint());
  });
  co_return co_await std::move(lookup);
}

errors::Result<Acceptor> Listen(const Address& address, const Protocol::endpoint& endpoint,
                                          const Strand& strand) {
  Acceptor acceptor(strand);
  boost::system::error_code ec;
  if (acceptor.open(endpoint.protocol(), ec)) return tl::unexpected(ListenError(address, "socket", ec));
  if (address.network == "tcp") acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (address.network == "unix") RemoveStaleSocket(address.address);
  if (acceptor.bind(endpoint, ec)) return tl::unexpected(ListenError(address, "bind", ec));
  // Nothing can connect before listen, so the mode is in place before anyone can.
  if (address.network == "unix" && ::chmod(address.address.c_str(), 0600) != 0) {
    ::unlink(address.address.c_str());
    return tl::unexpected(ListenError(address, "chmod", {errno, boost::system::system_category()}));
  }
  if (acceptor.listen(asio::socket_base::max_listen_connections, ec)) {
    if (address.network == "unix") ::unlink(address.address.c_str());
    return tl::unexpected(ListenError(address, "listen", ec));
  }
  return acceptor;
}

bool BeyondLoopback(const Protocol::endpoint& endpoint) {
  if (endpoint.protocol().family() != AF_INET && endpoint.protocol().family() != AF_INET6) return false;
  asio::ip::tcp::endpoint tcp;
  tcp.resize(endpoint.size());
  std::memcpy(tcp.data(), endpoint.data(), endpoint.size());
  return !tcp.address().is_loopback();
}

}  // namespace

Server::Server(std::shared_ptr<Zendor> zendor, std::shared_ptr<ProcessProfiles> profiles,
               const kit::runtime::Clock& clock)
    : zendor_(std::move(zendor)), profiles_(std::move(profiles)), clock_(clock) {}

Server::~Server() = default;

Task<errors::Error> Server::Start(std::string text) {
  {
    std::lock_guard lock(mu_);
    if (listener_) co_return errors::New("server already running");
    if (stopped_) co_return ErrServerClosed;
  }
  Routes routes(zendor_, profiles_, clock_);
  auto address = ParseAddress(text);
  if (!address) {
    logger::Error("invalid socket address", address.error());
    co_return address.error();
  }
  auto resolve = ResolveEndpoint(*address);
  errors::Result<Protocol::endpoint> endpoint = co_await std::move(resolve);
  if (!endpoint) {
    logger::Error("invalid socket address", endpoint.error());
    co_return endpoint.error();
  }

  std::shared_ptr<Listener> listener;
  {
    std::lock_guard lock(mu_);
    if (listener_) co_return errors::New("server already running");
    if (stopped_) co_return ErrServerClosed;
    Strand strand = NewStrand();
    auto acceptor = Listen(*address, *endpoint, strand);
    if (!acceptor) {
      logger::Error("invalid socket address", acceptor.error());
      co_return acceptor.error();
    }
    listener = std::make_shared<Listener>(strand, std::move(*acceptor), std::move(routes),
                                          address->network == "unix" ? address->address : "");
    listener_ = listener;
  }
  if (BeyondLoopback(*endpoint)) {
    logger::Warn("socket server listens beyond loopback: the API has no authentication", "addr",
                 address->address);
  }
  logger::Info("running socket server", "addr", address->address);
  auto serve = asio::co_spawn(listener->strand(), listener->Serve(), asio::use_awaitable);
  co_return co_await std::move(serve);
}

Task<void> Server::Stop() {
  std::shared_ptr<Listener> listener;
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
    listener = listener_;
  }
  if (!listener) co_return;
  auto shutdown = listener->Shutdown();
  co_await std::move(shutdown);
}

}  // namespace zendor::socket
