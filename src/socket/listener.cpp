#include "socket/listener.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <iterator>
#include <string_view>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http.hpp>

#include "lib/kit/runtime/descriptor_room.h"
#include "lib/kit/runtime/io.h"
#include "lib/kit/runtime/task.h"
#include "lib/kit/runtime/task_registry.h"
#include "logger/process.h"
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
  kit::runtime::ClientDescriptor counted;
  Protocol::socket socket;
  bool answering = false;  // a request read in full is being answered
};

namespace {

constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);
// Every body is capped before it is decoded: the inspect and reports
// documents are small, and a control body carries one device's settings.
constexpr std::size_t kMaxBody = 1 << 20;
constexpr std::chrono::nanoseconds kFirstRetry = std::chrono::milliseconds(5);
constexpr std::chrono::nanoseconds kLastRetry = std::chrono::seconds(1);
// How long a refused client may take to read its answer before it is closed.
constexpr std::chrono::nanoseconds kRefusalLinger = std::chrono::seconds(1);

// The wait before looking again for a free descriptor, longer each time.
std::chrono::nanoseconds NextRetry(std::chrono::nanoseconds last) {
  return last == 0ns ? kFirstRetry : std::min(2 * last, kLastRetry);
}

bool OutOfResources(const boost::system::error_code& ec) {
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
         ec == asio::error::no_memory || ec.value() == ENFILE;
}

// Closes a connection that is idle or reading a request; one whose request
// is being answered keeps it unless even_answering.
void Abandon(const std::shared_ptr<Session>& session, bool even_answering = false) {
  asio::post(session->socket.get_executor(), [session, even_answering] {
    boost::system::error_code ignored;
    if (even_answering || !session->answering) session->socket.close(ignored);
  });
}

// Closes every one of sessions, answering or not, once delay has passed.
kit::runtime::Timer AbandonAfter(const kit::runtime::Clock& clock, std::chrono::nanoseconds delay,
                                 std::set<std::shared_ptr<Session>> sessions) {
  return clock.AfterFunc(delay, [sessions = std::move(sessions)] {
    for (const auto& session : sessions) Abandon(session, true);
  });
}

// The header, or the trailer that the read buffer holds whole, is beyond its
// limit.
bool HeaderTooLarge(const boost::system::error_code& ec) {
  return ec == http::error::header_limit || ec == http::error::buffer_overflow;
}

// The answer to a header that could not be read; none when the client went
// away or the connection was abandoned.
std::optional<Response> FramingError(const boost::system::error_code& ec) {
  static const auto& kHttpErrors = http::make_error_code(http::error::bad_version).category();
  if (ec == http::error::body_limit) return TextError(413, "http: request body too large");
  if (HeaderTooLarge(ec)) return TextError(431, "431 Request Header Fields Too Large");
  if (ec.category() != kHttpErrors || ec == http::error::end_of_stream ||
      ec == http::error::partial_message) {
    return std::nullopt;
  }
  return TextError(400, "400 Bad Request");
}

// More than one length, as repeated fields or a list, cannot be trusted.
bool AmbiguousLength(const http::request_header<>& header) {
  auto [first, last] = header.equal_range(http::field::content_length);
  if (first == last) return false;
  return std::next(first) != last || first->value().find(',') != std::string_view::npos;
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

// Writes an answer within kWriteTimeout: a client that does not take it in
// that time would otherwise hold its connection, and its place under the cap,
// for as long as it stays. An error, the deadline's included, means the
// connection is of no further use.
Task<boost::system::error_code> Write(std::shared_ptr<Session> session, Response response,
                                      const http::request_header<>& header, bool keep_alive,
                                      const kit::runtime::Clock& clock) {
  auto message = ToMessage(std::move(response), header.version(), keep_alive);
  kit::runtime::Timer deadline =
      clock.AfterFunc(Listener::kWriteTimeout, [session] { Abandon(session, true); });
  auto write = WriteResponse(session->socket, message, header.method() == http::verb::head);
  co_return co_await std::move(write);
}

// Reads the body within its cap (a Content-Length beyond it fails with the
// header already); 413 when it is larger, 431 when its trailer is.
Task<std::optional<Response>> ReadBody(Session& session, RequestReader& reader,
                                       RequestParser& parser) {
  if (parser.is_done()) co_return std::nullopt;
  if (parser.get()[http::field::expect] == "100-continue") {
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    auto write = asio::async_write(session.socket, asio::buffer(kContinue), kAwait);
    co_await std::move(write);
  }
  auto read = reader.ReadRest(parser);
  const boost::system::error_code ec = co_await std::move(read);
  if (ec == http::error::body_limit) co_return TextError(413, "http: request body too large");
  if (HeaderTooLarge(ec)) co_return TextError(431, "431 Request Header Fields Too Large");
  if (ec) co_return TextError(400, "400 Bad Request");
  co_return std::nullopt;
}

// Ends a connection whose last answer refused its request: what the client
// still sends is taken in until it closes, so that closing does not reset the
// connection before the client has read the answer.
Task<void> Linger(std::shared_ptr<Session> session, const kit::runtime::Clock& clock) {
  boost::system::error_code ignored;
  session->socket.shutdown(Protocol::socket::shutdown_send, ignored);
  kit::runtime::Timer linger = clock.AfterFunc(kRefusalLinger, [session] { Abandon(session); });
  std::array<char, 4096> sink;
  for (;;) {
    auto read = session->socket.async_read_some(asio::buffer(sink), kAwait);
    auto [ec, n] = co_await std::move(read);
    if (ec) break;
  }
}

// Writes the connection's last answer, one that refuses its request, and
// lingers for the client to read it; a failed write leaves nothing to wait for.
Task<void> WriteRefusal(std::shared_ptr<Session> session, Response response,
                        const http::request_header<>& header, const kit::runtime::Clock& clock) {
  auto write = Write(session, std::move(response), header, false, clock);
  const boost::system::error_code ec = co_await std::move(write);
  if (ec) co_return;
  auto linger = Linger(session, clock);
  co_await std::move(linger);
}

// Answers a connection beyond the cap 503 and closes it.
Task<void> Refuse(std::shared_ptr<Session> session, const kit::runtime::Clock& clock) {
  const http::request_header<> header;
  auto refusal = WriteRefusal(
      session, TextError(503, "503 Service Unavailable: too many connections"), header, clock);
  co_await std::move(refusal);
  boost::system::error_code ignored;
  session->socket.close(ignored);
}

}  // namespace

Strand NewStrand() { return asio::make_strand(kit::runtime::Runtime::Process().Executor()); }

Listener::Listener(Strand strand, Acceptor acceptor, std::string name, Handler handler,
                   std::string unix_path, const kit::runtime::Clock& clock)
    : strand_(std::move(strand)),
      acceptor_(std::move(acceptor)),
      name_(std::move(name)),
      handler_(std::move(handler)),
      unix_path_(std::move(unix_path)),
      clock_(clock),
      stop_(kit::runtime::WithCancel(kit::runtime::Background())) {}

// The accept loop, on the listener's strand.
Task<errors::Error> Listener::Serve() {
  active_.Add();
  errors::Error result;
  std::chrono::nanoseconds retry = 0ns;
  for (;;) {
    if (kit::runtime::ClientRoom() == 0) {
      // The last descriptors are the program's: further clients wait in the
      // backlog until some are given back.
      retry = NextRetry(retry);
      auto sleep = clock_.Sleep(stop_.first, retry);
      co_await std::move(sleep);
      if (!Stopping()) continue;
      result = ErrServerClosed;
      break;
    }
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
      retry = NextRetry(retry);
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
    switch (Track(session)) {
      case Admission::kStopping:
        continue;
      case Admission::kFull:
        asio::co_spawn(session->socket.get_executor(), Refuse(session, clock_),
                       [self = shared_from_this()](std::exception_ptr) {});
        continue;
      case Admission::kAdmitted:
        asio::co_spawn(session->socket.get_executor(), RunSession(session),
                       [self = shared_from_this()](std::exception_ptr) {});
    }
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
  stop_.second();
  asio::post(strand_, [self = shared_from_this()] { self->CloseAcceptor(); });
  for (const auto& session : sessions) Abandon(session);
  // An answer still being written has a grace, not its whole write time-out:
  // a client that reads slowly must not hold the process's stop.
  kit::runtime::Timer cut;
  if (!sessions.empty()) cut = AbandonAfter(clock_, kStopGrace, std::move(sessions));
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

Listener::Admission Listener::Track(const std::shared_ptr<Session>& session) {
  std::lock_guard lock(mu_);
  if (stopping_) return Admission::kStopping;
  if (sessions_.size() >= kMaxSessions) return Admission::kFull;
  sessions_.insert(session);
  active_.Add();
  return Admission::kAdmitted;
}

void Listener::Untrack(const std::shared_ptr<Session>& session) {
  {
    std::lock_guard lock(mu_);
    sessions_.erase(session);
  }
  active_.Done();
}

Task<std::optional<Response>> Listener::ReadRequest(std::shared_ptr<Session> session,
                                                    RequestReader& reader,
                                                    RequestParser& parser) {
  if (AmbiguousLength(parser.get())) co_return TextError(400, "400 Bad Request");
  std::string_view target = parser.get().target();
  auto path = UnescapePath(target.substr(0, target.find('?')));
  if (!path || !path->starts_with("/")) co_return TextError(400, "400 Bad Request");
  auto read = ReadBody(*session, reader, parser);
  co_return co_await std::move(read);
}

Task<bool> Listener::Answer(std::shared_ptr<Session> session, RequestParser& parser) {
  const auto& header = parser.get();
  std::string_view target = header.target();
  std::size_t mark = target.find('?');
  std::string path = *UnescapePath(target.substr(0, mark));
  std::string query(mark == std::string_view::npos ? "" : target.substr(mark + 1));

  auto [ctx, cancel] = kit::runtime::WithCancel(stop_.first);
  auto handled = std::make_shared<bool>(false);
  asio::co_spawn(session->socket.get_executor(), WatchPeer(session, handled, cancel),
                 asio::detached);
  Response response;
  try {
    auto serve = handler_(ToRequest(parser.get(), path, std::move(query), ctx));
    response = co_await std::move(serve);
  } catch (...) {
    // The request is answered and the server goes on.
    const std::string text = kit::runtime::ExceptionText(std::current_exception());
    logger::Error(name_ + " request failed", errors::New(text), "path", path);
    response = TextError(500, text);
  }
  *handled = true;
  boost::system::error_code ignored;
  session->socket.cancel(ignored);
  cancel();

  const bool keep_alive = parser.get().keep_alive() && !Stopping();
  auto write = Write(session, std::move(response), parser.get(), keep_alive, clock_);
  const boost::system::error_code ec = co_await std::move(write);
  co_return keep_alive && !ec;
}

Task<void> Listener::ServeRequests(std::shared_ptr<Session> session) {
  RequestReader reader(session->socket);
  for (bool keep_alive = true; keep_alive;) {
    // A stop that came while the last answer was written found this
    // session busy and left it to end here.
    if (Stopping()) break;
    RequestParser parser;
    parser.body_limit(kMaxBody);
    std::optional<Response> refused;
    {
      kit::runtime::Timer timeout = clock_.AfterFunc(kReadTimeout, [session] { Abandon(session); });
      auto read = reader.ReadHeader(parser);
      const boost::system::error_code ec = co_await std::move(read);
      if (ec) {
        refused = FramingError(ec);
        if (!refused) break;
      } else {
        auto rest = ReadRequest(session, reader, parser);
        refused = co_await std::move(rest);
      }
    }
    if (refused) {
      // What follows a refused request cannot be framed: the connection ends.
      const http::request_header<> fallback;
      const http::request_header<>& header = parser.is_header_done() ? parser.get() : fallback;
      auto refusal = WriteRefusal(session, std::move(*refused), header, clock_);
      co_await std::move(refusal);
      break;
    }
    session->answering = true;
    auto answer = Answer(session, parser);
    keep_alive = co_await std::move(answer);
    session->answering = false;
  }
}

Task<void> Listener::RunSession(std::shared_ptr<Session> session) {
  try {
    auto serve = ServeRequests(session);
    co_await std::move(serve);
  } catch (...) {
    kit::runtime::OnTaskException(std::current_exception(), {{"role", "socket-session"}});
  }
  session->answering = false;
  boost::system::error_code ignored;
  session->socket.shutdown(Protocol::socket::shutdown_both, ignored);
  session->socket.close(ignored);
  Untrack(session);
}

}  // namespace zendor::socket
