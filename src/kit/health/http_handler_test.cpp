/*
 * Checks the HTTP handler's status, header and body as the checker's result goes from fresh, to
 * ok, to failing, to too old, on a manual clock with a 60s max age.
 */
#include "kit/health/http_handler.h"

#include <gtest/gtest.h>

#include "lib/kit/runtime/io.h"
#include "lib/kit/runtime/manual_clock.h"
#include "logger/logger.h"
#include "lib/kit/runtime/testing/wait_for.h"

namespace zendor::kit::health {
namespace {

using namespace std::chrono_literals;
using runtime::Context;
using runtime::Task;

TEST(HTTPHandlerTest, ServesTheLatestResult) {
  runtime::ManualClock clock;
  bool failing = false;
  Options options;
  options.clock = &clock;
  options.logger = logger::Logger();
  options.max_age = 60s;
  options.checks = {Check("bundle", [&](Context) -> Task<errors::Error> {
    co_return failing ? errors::New("bundle stale") : errors::Error();
  })};
  Checker checker(options);
  const auto handler = NewHTTPHandler(checker);
  // The expected timestamp is the clock's current time, which stays fixed until the "too old" case
  // advances it.
  const std::string now = R"("timestamp":")" +
                          gotext::FormatRFC3339Nano(gotext::InUTC(
                              std::chrono::time_point_cast<std::chrono::nanoseconds>(clock.Now()))) + R"(",)";

  // The cases run in order on one checker and one handler, so each builds on the state left by the
  // one before.
  const struct {
    const char* name;
    std::function<void()> before;
    int status;
    std::string body;
  } cases[] = {
      {"fresh", [] {}, 503, "{" + now + R"("status":"initializing"})"},
      {"ok", [&] { runtime::Await(checker.Run(runtime::Background())); }, 200,
       "{" + now + R"("status":"ok"})"},
      {"failing",
       [&] {
         failing = true;
         runtime::Await(checker.Run(runtime::Background()));
       },
       503, "{" + now + R"("status":"failing","failures":{"bundle":"bundle stale"}})"},
      {"too old", [&] { clock.Advance(61s); }, 503,
       R"({"timestamp":"0001-01-01T00:00:00Z","status":"old_result"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.before();
    // The request header is ignored; any headers give the same response.
    const metrics::HttpResponse response = handler({{"Accept", "*/*"}});
    EXPECT_EQ(response.status, c.status);
    ASSERT_EQ(response.headers.size(), 1u);
    EXPECT_EQ(response.headers[0].name, "Content-Type");
    EXPECT_EQ(response.headers[0].value, "application/json");
    EXPECT_EQ(response.body, c.body);
  }
}

}  // namespace
}  // namespace zendor::kit::health
