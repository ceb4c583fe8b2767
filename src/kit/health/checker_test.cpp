/*
 * Tests Checker against a ManualClock, so time moves only when a test advances it, and against a
 * capture writer whose JSON log lines are parsed back. Plain runs are awaited directly with
 * RunNow. The periodic loop is driven by advancing the clock, then waiting for the stored result
 * and for the loop's next sleep to be registered.
 */
#include "kit/health/checker.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "lib/kit/runtime/io.h"
#include "lib/kit/runtime/manual_clock.h"
#include "lib/kit/runtime/task_registry.h"
#include "lib/kit/runtime/testing/wait_for.h"
#include "logger/testing/capture_writer.h"

namespace zendor::kit::health {
namespace {

using namespace std::chrono_literals;
using runtime::Context;
using runtime::Task;

Task<errors::Error> Passes(Context) { co_return errors::Error(); }

class CheckerTest : public testing::Test {
 protected:
  // Points the options at the fixture's manual clock, and at a logger writing to the capture
  // writer that Lines reads back.
  Options Base() {
    Options options;
    options.clock = &clock;
    options.logger = logger::Logger::New(log);
    return options;
  }

  static Result RunNow(const Checker& checker, Context ctx = runtime::Background()) {
    return runtime::Await(checker.Run(ctx));
  }

  // Status and message of every line logged so far.
  std::vector<std::pair<std::string, std::string>> Lines() const {
    std::vector<std::pair<std::string, std::string>> lines;
    for (const auto& entry : log->Entries()) {
      auto json = nlohmann::json::parse(entry);
      // Each captured entry is JSON; "l" holds the level and "m" the message.
      lines.emplace_back(json["l"], json["m"]);
    }
    return lines;
  }

  // Waits until the periodic task has stored the "ok" result of a run at
  // now and sleeps until the next: its only timer then is that sleep.
  void WaitForRunNow(const Checker& checker) {
    // Bounded in real time, because the manual clock never moves by itself.
    const auto give_up = std::chrono::steady_clock::now() + 5s;
    auto stored = [&] {
      auto latest = checker.Latest();
      return latest->Status == "ok" && latest->When == clock.Now();
    };
    while (!stored() && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(stored());
    // Waits until the loop is parked in its sleep. A later Advance then wakes that sleep instead
    // of racing the loop.
    clock.BlockUntilPending(1);
  }

  runtime::ManualClock clock;
  std::shared_ptr<logger::CaptureWriter> log = std::make_shared<logger::CaptureWriter>();
};

// One check fails with details, and the checks after it still run. The result is "failing", but
// the details of the failing check are kept.
TEST_F(CheckerTest, FailedCheckIsRecordedAndTheNextStillRuns) {
  auto options = Base();
  options.checks = {
      CheckWithDetails("bundle",
                       [](Context) -> Task<CheckOutcome> {
                         co_return CheckOutcome{"v42", errors::New("bundle stale")};
                       }),
      Check("custom", Passes),
  };
  std::atomic<int> third_runs = 0;
  options.checks.push_back(Check("third", [&](Context) -> Task<errors::Error> {
    ++third_runs;
    co_return errors::Error();
  }));
  Checker checker(options);
  const Result result = RunNow(checker);
  EXPECT_EQ(result.Status, "failing");
  EXPECT_EQ(result.Failures, (std::map<std::string, std::string>{{"bundle", "bundle stale"}}));
  EXPECT_EQ(result.Details.at("bundle"), "v42");
  EXPECT_EQ(third_runs, 1);
  // The manual clock has not moved, so the run's end time equals the current time.
  EXPECT_EQ(result.Timestamp, clock.Now());

  const auto latest = checker.Latest();
  // Any status other than "ok" is served as 503 and NOT_SERVING.
  EXPECT_EQ(latest->HTTPStatus, 503);
  EXPECT_EQ(latest->GRPC, ServingStatus::kNotServing);
  EXPECT_EQ(latest->JSON, MarshalResult(result));
}

// The "time limit" case fails the whole run as "timeout". When the caller cancels instead, the run
// is "failing", and only the cancel error is reported.
TEST_F(CheckerTest, RunStopsAtTheTimeLimitOrWhenTheCallerCancels) {
  struct Case {
    const char* name;
    bool cancel;
    const char* failure_key;
    const char* failure;
    const char* status;
  };
  const Case cases[] = {
      {"time limit", false, "timeout", "context deadline exceeded", "timeout"},
      {"caller cancels", true, "cancel", "context canceled", "failing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto options = Base();
    std::atomic<bool> later_ran = false;
    options.checks = {
        CheckWithDetails("slow",
                         [this](Context ctx) -> Task<CheckOutcome> {
                           co_await clock.Sleep(ctx, 15s);
                           co_return CheckOutcome{"ignored", errors::New("ignored")};
                         }),
        Check("later", [&](Context) -> Task<errors::Error> {
          later_ran = true;
          co_return errors::Error();
        }),
    };
    Checker checker(options);
    auto [ctx, cancel] = runtime::WithCancel(runtime::Background());
    auto run = runtime::SpawnFuture(checker.Run(ctx));
    // Two timers are pending: the run's 10s limit and the slow check's 15s sleep.
    clock.BlockUntilPending(2);  // the limit and the slow check
    if (c.cancel) {
      cancel();
    } else {
      // Advancing 10s reaches the limit but not the check's 15s sleep.
      clock.Advance(10s);
    }
    const Result result = kit::runtime::Ready(run, "the checker to stop");
    EXPECT_EQ(result.Status, c.status);
    EXPECT_EQ(result.Failures, (std::map<std::string, std::string>{{c.failure_key, c.failure}}));
    // The slow check's details and error are dropped because it never finished.
    EXPECT_TRUE(result.Details.empty());
    // The run ends before the second check starts, which shows that checks run one after another.
    EXPECT_FALSE(later_ran);
  }
}

TEST_F(CheckerTest, ResultsExpireAtTwiceTheInterval) {
  auto options = Base();
  // With no max_age set, results are served for 2 × 30s = 60s.
  options.interval = 30s;
  options.checks = {Check("ok", Passes)};
  Checker checker(options);

  auto fresh = checker.Latest();
  EXPECT_EQ(fresh->Status, "initializing");
  EXPECT_EQ(fresh->HTTPStatus, 503);
  EXPECT_EQ(nlohmann::json::parse(fresh->JSON)["status"], "initializing");

  RunNow(checker);
  // At exactly 60s the result is still served, because expiry needs the age to exceed the limit.
  clock.Advance(60s);
  EXPECT_EQ(checker.Latest()->HTTPStatus, 200);
  EXPECT_EQ(checker.Latest()->GRPC, ServingStatus::kServing);
  // One nanosecond past the limit, Latest switches to the shared "old_result" entry with the zero
  // timestamp.
  clock.Advance(1ns);
  auto expired = checker.Latest();
  EXPECT_EQ(expired->JSON, R"({"timestamp":"0001-01-01T00:00:00Z","status":"old_result"})");
  EXPECT_EQ(expired->HTTPStatus, 503);
  EXPECT_EQ(expired->GRPC, ServingStatus::kUnknown);

  // The next result is compared with "initializing", so "ok" is news again.
  RunNow(checker);
  EXPECT_EQ(Lines().back(), (std::pair<std::string, std::string>{"info", "Health check is ok"}));
  EXPECT_EQ(nlohmann::json::parse(log->Entries().back())["old_health_status"], "initializing");
}

TEST_F(CheckerTest, StatusChangesAreLoggedAtTheirLevel) {
  std::atomic<bool> failing = false;
  auto options = Base();
  options.checks = {Check("flaky", [&](Context) -> Task<errors::Error> {
    co_return failing ? errors::New("down") : errors::Error();
  })};
  Checker checker(options);
  // The first run logs "ok" as a change from "initializing"; the second run logs nothing because
  // the status is unchanged.
  RunNow(checker);
  RunNow(checker);
  failing = true;
  RunNow(checker);
  failing = false;
  RunNow(checker);
  using Line = std::pair<std::string, std::string>;
  // The fresh checker's "initializing" is no change from what is served before any run.
  EXPECT_EQ(Lines(), (std::vector<Line>{{"info", "Health check is ok"},
                                       {"error", "Health check is failing"},
                                       {"info", "Health check is ok"}}));
  // Entry 1 is the "failing" line. It carries the old and new statuses and the failures dumped as
  // a JSON string.
  auto failing_line = nlohmann::json::parse(log->Entries()[1]);
  EXPECT_EQ(failing_line["old_health_status"], "ok");
  EXPECT_EQ(failing_line["new_health_status"], "failing");
  EXPECT_EQ(failing_line["health_failures"], R"({"flaky":"down"})");
}

// The detail string is not valid UTF-8, so encoding throws. The status stays "ok" and the gRPC
// status stays SERVING, but HTTP falls back to 503.
TEST_F(CheckerTest, UnencodableResultIsServedAs503) {
  auto options = Base();
  options.checks = {CheckWithDetails("raw", [](Context) -> Task<CheckOutcome> {
    co_return CheckOutcome{"\xff\xfe", errors::Error()};
  })};
  Checker checker(options);
  EXPECT_EQ(RunNow(checker).Status, "ok");
  EXPECT_EQ(checker.Latest()->HTTPStatus, 503);
  EXPECT_EQ(checker.Latest()->GRPC, ServingStatus::kServing);
  EXPECT_EQ(Lines()[0], (std::pair<std::string, std::string>{
                            "error", "Could not marshall health response"}));
}

TEST_F(CheckerTest, StartRunsAtOnceAndEveryIntervalUntilStopped) {
  std::atomic<int> runs = 0;
  auto options = Base();
  options.checks = {Check("count", [&](Context) -> Task<errors::Error> {
    ++runs;
    co_return errors::Error();
  })};
  Checker checker(options);
  // The process runtime must be started for the labeled background task to run.
  runtime::Runtime::Process().Start();
  checker.Start(runtime::Background());
  WaitForRunNow(checker);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(checker.Latest()->Status, "ok");
  // 60s is the default interval, so this wakes the loop for exactly one more run.
  clock.Advance(60s);
  WaitForRunNow(checker);
  EXPECT_EQ(runs, 2);

  // Adding a check while started only logs an info line; no run happens until the next tick.
  checker.AddCheck("late", Passes);
  EXPECT_EQ(Lines().back(),
            (std::pair<std::string, std::string>{
                "info",
                "Health check has already started. late results will only be checked on the next run"}));

  checker.Stop();
  EXPECT_EQ(checker.Latest()->Status, "initializing");
  // After Stop the loop's sleep has ended, so advancing 120s, two intervals, must trigger no run.
  clock.Advance(120s);
  // The task reads the clock until it ends, and the clock ends with the test.
  runtime::WaitFor("the periodic task to end", [] {
    // The loop is found through the label that Start gave it.
    const runtime::Label role{"role", "health-checker"};
    for (const runtime::TaskInfo& task : runtime::TaskRegistry::Snapshot()) {
      if (std::ranges::find(task.Labels, role) != task.Labels.end()) return false;
    }
    return true;
  });
  // Still two runs: the loop ended, and the late check never ran.
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(checker.Latest()->Status, "initializing");
}

}  // namespace
}  // namespace zendor::kit::health
