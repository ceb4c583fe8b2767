/*
 * Serves the debug HTTP pages on the loopback debug address. StartDebugListener starts a labelled
 * task. That task opens the acceptor, wraps it in a socket::Listener whose handler is DebugPage,
 * and awaits Serve. When the context ends, a Shutdown is spawned on the listener's strand.
 * Outcomes of Serve other than ErrServerClosed are logged. DebugPage routes by path to the index,
 * the task list, the heap figures, or a CPU profile that holds the process-wide profiler for the
 * requested number of seconds. The same clock drives the listener's deadlines and the profile's
 * sleep.
 */
#include "cmd/debug_listener.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <memory>
#include <string>

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "capability/process_profiles.h"
#include "lib/kit/netaddr/host_port.h"
#include "lib/kit/runtime/task.h"
#include "lib/kit/runtime/task_registry.h"
#include "logger/process.h"
#include "socket/listener.h"
#include "socket/server.h"
#include "system/heap.h"

namespace zendor::cmd {

namespace {

namespace asio = boost::asio;
using kit::runtime::Context;
using kit::runtime::Task;
using socket::Request;
using socket::Response;

constexpr int kDefaultProfileSeconds = 30;
constexpr int kMaxProfileSeconds = 300;

// Every reply carries exactly one header, Content-Type.
Response Reply(int status, std::string content_type, std::string body) {
  return Response{status, {{"Content-Type", std::move(content_type)}}, std::move(body)};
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
  // ordered_json keeps the keys in the order written here, and the newline ends the body.
  return nlohmann::ordered_json{{"heap_arena_bytes", heap.Arena},
                                {"heap_free_bytes", heap.Free},
                                {"heap_in_use_bytes", heap.InUse},
                                {"heap_mapped_bytes", heap.Mapped},
                                {"labelled_tasks", kit::runtime::TaskRegistry::Size()}}
             .dump() +
         "\n";
}

// e.g. "seconds=60" gives 60 and "seconds=900" gives 300, while "seconds=abc", "seconds=0",
// "seconds=99999999999" or no key give 30. from_chars leaves seconds at 0 when it cannot parse or
// would overflow. Parsing stops at the first non-digit, so "seconds=12&x=1" gives 12.
int ProfileSeconds(std::string_view query) {
  const std::size_t at = query.find("seconds=");
  if (at == std::string_view::npos) return kDefaultProfileSeconds;
  std::string_view text = query.substr(at + 8);
  int seconds = 0;
  std::from_chars(text.data(), text.data() + text.size(), seconds);
  return seconds <= 0 ? kDefaultProfileSeconds : std::min(seconds, kMaxProfileSeconds);
}

// ctx ends when the client goes away or the listener stops.
Task<Response> CPUProfile(Context ctx, int seconds, const kit::runtime::Clock& clock) {
  // The profiler is process-wide: one profile at a time, whoever asks.
  if (kit::errors::Error err = capability::StartCPUProfile()) {
    // 409 Conflict with the profiler's error as the body, e.g. while another profile is running.
    co_return Reply(409, "text/plain", err.Message() + "\n");
  }
  auto sleep = clock.Sleep(ctx, std::chrono::seconds(seconds));
  // Whatever the sleep yields is ignored: whether the time ran out or ctx ended early, the profile
  // is stopped next.
  co_await std::move(sleep);
  // Stopped here, whatever happened to ctx or the blocking pool meanwhile:
  // the profiler must not run on. Reading its small file is quick.
  kit::errors::Result<std::string> content = capability::StopCPUProfile();
  if (!content) co_return Reply(500, "text/plain", content.error().Message() + "\n");
  co_return Reply(200, "application/octet-stream", std::move(*content));
}

Task<Response> DebugPage(Request request, const kit::runtime::Clock& clock) {
  const std::string& path = request.path;
  if (path == "/debug/pprof/" || path == "/debug/pprof") co_return Reply(200, "text/html", Index());
  if (path == "/debug/pprof/tasks") co_return Reply(200, "text/plain", Tasks());
  if (path == "/debug/vars") co_return Reply(200, "application/json", Vars());
  if (path == "/debug/pprof/profile") {
    auto profile = CPUProfile(request.ctx, ProfileSeconds(request.query), clock);
    co_return co_await std::move(profile);
  }
  co_return socket::TextError(404, "404 page not found");
}

// The debug address as log lines give it.
std::string DebugAddress() {
  return kit::netaddr::JoinHostPort(kDebugListenerHost, std::to_string(kDebugListenerPort));
}

kit::errors::Result<socket::Acceptor> ListenOnDebugAddress(const socket::Strand& strand) {
  const asio::ip::tcp::endpoint endpoint(asio::ip::make_address(kDebugListenerHost),
                                         kDebugListenerPort);
  socket::Acceptor acceptor(strand);
  boost::system::error_code ec;
  // Each step runs only while ec is clear, so the first failure's message is the one returned.
  acceptor.open(endpoint.protocol(), ec);
  // SO_REUSEADDR lets a restarted process bind the port while connections from before are still in
  // TIME_WAIT.
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return tl::unexpected(kit::errors::New(ec.message()));
  return acceptor;
}

Task<void> ShutDown(std::shared_ptr<socket::Listener> listener) {
  auto shutdown = listener->Shutdown();
  co_await std::move(shutdown);
}

Task<void> ServeDebugPages(Context ctx, const kit::runtime::Clock& clock) {
  const socket::Strand strand = socket::NewStrand();
  kit::errors::Result<socket::Acceptor> acceptor = ListenOnDebugAddress(strand);
  // A failed listen, e.g. because another process holds the port, is logged and ends the task;
  // nothing retries it.
  if (!acceptor) {
    logger::Error("debug listener could not start", acceptor.error(), "address", DebugAddress());
    co_return;
  }
  auto listener = std::make_shared<socket::Listener>(
      strand, std::move(*acceptor), "debug listener",
      [&clock](Request request) { return DebugPage(std::move(request), clock); }, "", clock);
  // The callback only spawns the shutdown onto the listener's strand, so it runs in step with
  // Serve's work there. The captured shared_ptr keeps the listener alive until ShutDown has
  // finished, even after this coroutine returns.
  kit::runtime::DoneRegistration stop = ctx.OnDone(
      [listener] { asio::co_spawn(listener->strand(), ShutDown(listener), asio::detached); });
  auto serve = asio::co_spawn(listener->strand(), listener->Serve(), asio::use_awaitable);
  kit::errors::Error err = co_await std::move(serve);
  // ErrServerClosed is the expected result of a shutdown, so only other outcomes are logged.
  if (!kit::errors::Is(err, socket::ErrServerClosed)) {
    logger::Error("debug listener stopped", err, "address", DebugAddress());
  }
}

}  // namespace

void StartDebugListener(Context ctx, const kit::runtime::Clock& clock) {
  // These labels mark this task among the labelled tasks.
  kit::runtime::StartLabeledTask(ctx, {{"role", "pprof-server"}, {"origin", "zendor.Run"}},
                                 [&clock](Context c) { return ServeDebugPages(c, clock); });
}

}  // namespace zendor::cmd
