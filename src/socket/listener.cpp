#include "socket/listener.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http.hpp>

#include "lib/kit/runtime/io.h"
#include "lib/kit/runtime/task.h"
#include "lib/kit/runtime/task_registry.h"
#include "socket/form.h"
#include "socket/server.h"

namespace zendor::socket {

namespace asio = boost::asio;
namespace http = boost::beast::http;
namespace errors = kit::errors;
using namespace std::chrono_literals;
using kit::runtime::Task;

// One client connection. Its fields are touched on its strand only.
struct Session {
  explicit Session(Protocol::socket s) : socket(std::move(s)) {}
  Protocol::socket socket;
  bool idle = true;  // waiting for the next request
};

namespace {

constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);
// Every body is capped before it is decoded: the inspect and reports
// documents are small, and a control body carries one device's settings.
constexpr std::size_t kMaxBody = 1 << 20;
constexpr std::chrono::nanoseconds kFirstRetry = std::chrono::milliseconds(5);
constexpr std::chrono::nanoseconds kLastRetry = std::chrono::seconds(1);

bool OutOfResources(const boost::system::error_code& ec) {
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
         ec == asio::error::no_memory || ec.value() == ENFILE;
}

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
  if (!typed && !response.body.empty())
    message.set(http::field::content_type, "text/plain; charset=utf-8");
  message.body() = std::move(response.body);
  message.keep_alive(keep_alive);
  message.prepare_payload();
  return message;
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

}  // namespace

Strand NewStrand() { return asio::make_strand(kit::runtime::Runtime::Process().Executor()); }

Listener::Listener(Strand strand, Acceptor acceptor, Routes routes, std::string unix_path,
                   const kit::runtime::Clock& clock)
    : strand_(std::move(strand)),
      acceptor_(std::move(acceptor)),
      routes_(std::move(routes)),
      unix_path_(std::move(unix_path)),
      clock_(clock) {}

// The accept loop, on the listener's strand.
Task<errors::Error> Listener::Serve() {
  active_.Add();
  errors::Error result;
  std::chrono::nanoseconds retry = 0ns;
  for (;;) {
    auto accept = acceptor_.async_accept(NewStrand(), kAwait);
    auto [ec, socket] = co_await std::move(accept);
    if (Stopping()) {
      result = ErrServerClosed;
      break;
    }
    if (ec == asio::error::connection_aborted) continue;
    if (OutOfResources(ec)) {
      // Running out of descriptors must not end the API: wait for some to
      // be freed, longer each time.
      retry = retry == 0ns ? kFirstRetry : std::min(2 * retry, kLastRetry);
      auto sleep = clock_.Sleep(kit::runtime::Background(), retry);
      co_await std::move(sleep);
      continue;
    }
    if (ec) {
      result = errors::Errorf("accept: {}", ec.message());
      break;
    }
    retry = 0ns;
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

Task<void> Listener::Shutdown() {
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

bool Listener::Stopping() {
  std::lock_guard lock(mu_);
  return stopping_;
}

void Listener::CloseAcceptor() {
  if (!acceptor_.is_open()) return;
  boost::system::error_code ignored;
  acceptor_.close(ignored);
  if (!unix_path_.empty()) ::unlink(unix_path_.c_str());
}

bool Listener::Track(const std::shared_ptr<Session>& session) {
  std::lock_guard lock(mu_);
  if (stopping_) return false;
  sessions_.insert(session);
  active_.Add();
  return true;
}

void Listener::Untrack(const std::shared_ptr<Session>& session) {
  {
    std::lock_guard lock(mu_);
    sessions_.erase(session);
  }
  active_.Done();
}

Task<void> Listener::Handle(std::shared_ptr<Session> session, boost::beast::flat_buffer& buffer,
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

Task<void> Listener::RunSession(std::shared_ptr<Session> session) {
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
        auto write =
            Write(*session, TextError(413, "http: request body too large"), parser.get(), false);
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

}  // namespace zendor::socket
