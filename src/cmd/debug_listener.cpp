#include "cmd/debug_listener.h"

#include <charconv>
#include <chrono>
#include <string>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include "capability/process_profiles.h"
#include "lib/kit/runtime/clock.h"
#include "lib/kit/runtime/io.h"
#include "lib/kit/runtime/task.h"
#include "lib/kit/runtime/task_registry.h"
#include "logger/process.h"
#include "socket/http_io.h"
#include "system/heap.h"

namespace zendor::cmd {

namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;
using kit::runtime::Context;
using kit::runtime::Task;

constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);
constexpr int kDefaultProfileSeconds = 30;
constexpr int kMaxProfileSeconds = 300;

using Response = http::response<http::string_body>;

Response Reply(http::status status, std::string content_type, std::string body) {
  Response response{status, 11};
  response.set(http::field::content_type, content_type);
  response.body() = std::move(body);
  response.prepare_payload();
  return response;
}

std::string Index() {
  return "<html><body><p>/debug/pprof/</p><ul>"
         "<li><a href=\"/debug/pprof/profile\">profile</a>: CPU profile (seconds=N)</li>"
         "<li><a href=\"/debug/pprof/tasks\">tasks</a>: labelled tasks</li>"
         "<li><a href=\"/debug/vars\">/debug/vars</a></li></ul></body></html>\n";
}

std::string Tasks() {
  std::string out;
  for (const kit::runtime::TaskInfo& task : kit::runtime::TaskRegistry::Snapshot()) {
    out += fmt::format("{} {}\n", task.Id, kit::runtime::LabelsText(task.Labels));
  }
  return out;
}

std::string Vars() {
  const system::Heap heap = system::GetHeap();
  return nlohmann::ordered_json{{"heap_arena_bytes", heap.Arena},
                                {"heap_free_bytes", heap.Free},
                                {"heap_in_use_bytes", heap.InUse},
                                {"heap_mapped_bytes", heap.Mapped},
                                {"labelled_tasks", kit::runtime::TaskRegistry::Size()}}
             .dump() +
         "\n";
}

int ProfileSeconds(std::string_view target) {
  const std::size_t at = target.find("seconds=");
  if (at == std::string_view::npos) return kDefaultProfileSeconds;
  std::string_view text = target.substr(at + 8);
  int seconds = 0;
  std::from_chars(text.data(), text.data() + text.size(), seconds);
  return seconds <= 0 ? kDefaultProfileSeconds : std::min(seconds, kMaxProfileSeconds);
}

Task<Response> CPUProfile(Context ctx, int seconds) {
  // The profiler is process-wide: one profile at a time, whoever asks.
  if (kit::errors::Error err = capability::StartCPUProfile()) {
    co_return Reply(http::status::conflict, "text/plain", err.Message() + "\n");
  }
  auto sleep = kit::runtime::RealClock().Sleep(ctx, std::chrono::seconds(seconds));
  co_await std::move(sleep);
  // Stopped here, whatever happened to ctx or the blocking pool meanwhile:
  // the profiler must not run on. Reading its small file is quick.
  kit::errors::Result<std::string> content = capability::StopCPUProfile();
  if (!content) {
    co_return Reply(http::status::internal_server_error, "text/plain",
                    content.error().Message() + "\n");
  }
  co_return Reply(http::status::ok, "application/octet-stream", std::move(*content));
}

Task<Response> Serve(Context ctx, const http::request<http::string_body>& request) {
  const std::string target(request.target());
  const std::string path = target.substr(0, target.find('?'));
  if (path == "/debug/pprof/" || path == "/debug/pprof") {
    co_return Reply(http::status::ok, "text/html", Index());
  }
  if (path == "/debug/pprof/tasks") co_return Reply(http::status::ok, "text/plain", Tasks());
  if (path == "/debug/vars") co_return Reply(http::status::ok, "application/json", Vars());
  if (path == "/debug/pprof/profile") {
    auto profile = CPUProfile(ctx, ProfileSeconds(target));
    Response response = co_await std::move(profile);
    co_return response;
  }
  co_return Reply(http::status::not_found, "text/plain", "404 page not found\n");
}

Task<void> Answer(Context ctx, socket::Protocol::socket& connection) {
  socket::RequestReader reader(connection);
  socket::RequestParser parser;
  auto header = reader.ReadHeader(parser);
  if (co_await std::move(header)) co_return;
  auto rest = reader.ReadRest(parser);
  if (co_await std::move(rest)) co_return;
  Response response;
  try {
    auto serve = Serve(ctx, parser.get());
    response = co_await std::move(serve);
  } catch (...) {
    response = Reply(http::status::internal_server_error, "text/plain",
                     kit::runtime::ExceptionText(std::current_exception()) + "\n");
  }
  response.keep_alive(false);
  auto write = socket::WriteResponse(connection, response, false);
  co_await std::move(write);
}

// Whatever the request's read, answer or write throws ends this connection
// alone.
Task<void> Session(Context ctx, socket::Protocol::socket connection) {
  try {
    auto answer = Answer(ctx, connection);
    co_await std::move(answer);
  } catch (...) {
    kit::runtime::OnTaskException(std::current_exception(), {{"role", "pprof-session"}});
  }
  boost::system::error_code ignored;
  connection.shutdown(socket::Protocol::socket::shutdown_both, ignored);
}

Task<void> Listen(Context ctx) {
  const auto executor = co_await asio::this_coro::executor;
  tcp::acceptor acceptor(executor);
  boost::system::error_code ec;
  const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 60156);
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    logger::Error("debug listener could not start", kit::errors::New(ec.message()), "address",
                  kDebugListenerAddress);
    co_return;
  }
  kit::runtime::DoneRegistration stop = ctx.OnDone([&acceptor, executor] {
    asio::post(executor, [&acceptor] {
      boost::system::error_code ignored;
      acceptor.close(ignored);
    });
  });
  for (;;) {
    tcp::socket accepted(asio::make_strand(kit::runtime::Runtime::Process().Executor()));
    auto [accept_error] = co_await acceptor.async_accept(accepted, kAwait);
    if (accept_error) co_return;
    const auto strand = accepted.get_executor();
    asio::co_spawn(strand, Session(ctx, socket::Protocol::socket(std::move(accepted))),
                   asio::detached);
  }
}

}  // namespace

void StartDebugListener(Context ctx) {
  kit::runtime::StartLabeledTask(ctx, {{"role", "pprof-server"}, {"origin", "zendor.Run"}},
                                 [](Context c) { return Listen(c); });
}

}  // namespace zendor::cmd
