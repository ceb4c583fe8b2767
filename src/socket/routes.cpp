/*
 * Dispatches local HTTP requests by path to handlers for diagnosis, control, inspection, reports,
 * metrics and test connections. Exact paths and prefixes are checked in a fixed order. A path
 * missing only its trailing slash is redirected, and anything else gets a 404. The pools,
 * registry, profiles and clock given to the constructor are passed to the handlers that need them.
 */
#include "socket/routes.h"

#include "kit/metrics/manager.h"
#include "lib/kit/runtime/task.h"
#include "socket/diagnose.h"
#include "socket/handlers.h"

namespace zendor::socket {

namespace {

// The trailing slash makes this a prefix for the whole subtree.
constexpr std::string_view kMetrics = "/zendor/metrics/";

// Sends a 301 to the path plus "/" and keeps the query, for example /zendor/metrics?x=1 becomes
// /zendor/metrics/?x=1. Only GET and HEAD get the HTML body.
Response Redirect(const Request& request) {
  std::string location = request.path + "/";
  if (!request.query.empty()) location += "?" + request.query;
  Response response;
  response.status = 301;
  response.headers = {{"Location", location}, {"Content-Type", "text/html; charset=utf-8"}};
  if (request.method == "GET" || request.method == "HEAD") {
    response.body = "<a href=\"" + location + "\">Moved Permanently</a>.\n\n";
  }
  return response;
}

}  // namespace

// The metrics handler is taken once here, so each metrics request reuses it.
Routes::Routes(kit::runtime::BlockingPool& lookups, kit::runtime::BlockingPool& local_work,
               std::shared_ptr<Zendor> zendor, std::shared_ptr<ProcessProfiles> profiles,
               const kit::runtime::Clock& clock)
    : lookups_(lookups),
      local_work_(local_work),
      zendor_(std::move(zendor)),
      profiles_(std::move(profiles)),
      clock_(clock),
      metrics_(zendor_->Metrics().Handler()) {}

kit::runtime::Task<Response> Routes::Serve(Request request) const {
  const std::string& path = request.path;
  // The bare root answers with a default Response.
  if (path == "/zendor") co_return Response{};
  if (path == "/zendor/diagnose") {
    auto task = Diagnose(std::move(request), *zendor_, *profiles_, local_work_, clock_);
    co_return co_await std::move(task);
  }
  if (path.starts_with(kControlPath)) {
    auto task = Control(std::move(request), *zendor_);
    co_return co_await std::move(task);
  }
  if (path == "/zendor/inspect") {
    auto task = Inspect(std::move(request), *zendor_);
    co_return co_await std::move(task);
  }
  if (path == "/zendor/reports") co_return Reports(request, *zendor_);
  if (path.starts_with(kMetrics)) co_return Metrics(request, metrics_);
  if (path == "/zendor/test-connection") {
    auto task = TestConnection(std::move(request), lookups_, clock_);
    co_return co_await std::move(task);
  }
  // The test appends "/" to the path, so "/zendor/metrics" matches kMetrics and is redirected,
  // while other paths fall through to 404.
  if (path + "/" == kControlPath || path + "/" == kMetrics) co_return Redirect(request);
  co_return TextError(404, "404 page not found");
}

}  // namespace zendor::socket
