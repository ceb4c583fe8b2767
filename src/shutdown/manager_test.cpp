/*
 * Tests the shutdown manager with a manual clock, a captured process log and a fresh metrics
 * registry. The cases are: repeated requests stop once; Run re-checks pending tasks every 5s and
 * counts each blocked check; a context that ends before any request leaves later requests without
 * effect. The fixture counts stop-function calls in an atomic and reads metrics and log entries
 * back by name.
 */
#include "shutdown/manager.h"

#include <atomic>

#include <gtest/gtest.h>

#include "kit/metrics/testing/gathered.h"
#include "lib/kit/runtime/io.h"
#include "lib/kit/runtime/manual_clock.h"
#include "lib/kit/runtime/testing/wait_for.h"
#include "logger/process.h"
#include "logger/testing/capture_writer.h"

namespace zendor::shutdown {
namespace {

using namespace std::chrono_literals;
using kit::runtime::Background;
using kit::runtime::Await;
using kit::runtime::Ready;
using kit::runtime::SpawnFuture;

class ShutdownManagerTest : public testing::Test {
 protected:
  void SetUp() override { logger::SetUpProcessLogger(log_); }

  // The value of the set's only series of name.
  double Value(std::string_view name) const {
    // Gathers the whole registry on every call, so the value reflects all updates so far; records
    // a failure and returns -1 when the name is missing or has more than one series.
    const kit::metrics::Gathered gathered = metrics_->Gather();
    const auto* family = kit::metrics::testing::FindFamily(gathered, name);
    if (family == nullptr || family->metric.size() != 1) {
      ADD_FAILURE() << "no single series " << name;
      return -1;
    }
    const auto& metric = family->metric.front();
    return family->type == prometheus::MetricType::Counter ? metric.counter.value
                                                           : metric.gauge.value;
  }

  // The log entries with message m.
  std::vector<nlohmann::ordered_json> Logged(std::string_view m) const {
    std::vector<nlohmann::ordered_json> found;
    for (const std::string& line : log_->Entries()) {
      // Each captured line is parsed as one JSON object and matched on its m field; a line without
      // m compares as empty.
      auto entry = nlohmann::ordered_json::parse(line);
      if (entry.value("m", "") == m) found.push_back(entry);
    }
    return found;
  }

  std::shared_ptr<logger::CaptureWriter> log_ = std::make_shared<logger::CaptureWriter>();
  std::shared_ptr<kit::metrics::Manager> metrics_ = kit::metrics::NewManager();
  kit::runtime::ManualClock clock_;
  std::atomic<int> stops_ = 0;
  // The 5s interval is what the re-check test advances the clock by.
  std::shared_ptr<Manager> manager_ =
      NewShutdownManager([this] { ++stops_; }, *metrics_, clock_, 5s);
};

TEST_F(ShutdownManagerTest, ActsOnTheFirstRequestOnly) {
  EXPECT_EQ(Value("pending_shutdown_count"), 0);
  EXPECT_EQ(Value("pending_tasks"), 0);

  manager_->Shutdown();
  manager_->Shutdown();
  manager_->Shutdown();
  // All three requests fire the same signal before Run starts, so Run resumes at once, finds no
  // task and stops once; no check is blocked, so that counter stays 0.
  Await(manager_->Run(Background()), "Run to act on the request");

  EXPECT_EQ(stops_, 1);
  EXPECT_EQ(Logged("zendor shutdown requested").size(), 3u);
  EXPECT_EQ(Value("pending_shutdown_count"), 0);
}

TEST_F(ShutdownManagerTest, WaitsForPendingTasksRecheckingEveryInterval) {
  // The counter goes 0 (this Done is ignored), 1, 2, then 1 after the three calls below.
  manager_->Done();  // without a task: stays at 0
  EXPECT_EQ(Value("pending_tasks"), 0);
  manager_->AddTask();
  manager_->AddTask();
  manager_->Done();
  EXPECT_EQ(Value("pending_tasks"), 1);

  manager_->Shutdown();
  auto run = SpawnFuture(manager_->Run(Background()));
  // Returns once Run sleeps, which is after its first check has found 1 task and logged one
  // warning.
  clock_.BlockUntilPending(1);
  // One nanosecond short of 5s the sleep has not ended, so there is still only one warning.
  clock_.Advance(5s - 1ns);
  EXPECT_EQ(Logged("shutdown requested but there are pending tasks").size(), 1u);
  clock_.Advance(1ns);
  // The full 5s wakes Run, which checks again, warns a second time and sleeps anew, leaving the
  // blocked-check counter at 2.
  clock_.BlockUntilPending(1);

  const auto warnings = Logged("shutdown requested but there are pending tasks");
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0]["l"], "warn");
  EXPECT_EQ(warnings[0]["pending_count"], 1);
  EXPECT_EQ(Value("pending_shutdown_count"), 2);
  EXPECT_EQ(stops_, 0);

  // With the last task done, the next wake-up reads 0 and calls the stop function without another
  // warning, so the counter stays 2.
  manager_->Done();
  clock_.Advance(5s);
  Ready(run, "Run to stop once no task is pending");
  EXPECT_EQ(stops_, 1);
  EXPECT_EQ(Value("pending_tasks"), 0);
  EXPECT_EQ(Value("pending_shutdown_count"), 2);
}

TEST_F(ShutdownManagerTest, ContextEndingBeforeARequestStopsNothing) {
  auto [ctx, cancel] = kit::runtime::WithCancel(Background());
  auto run = SpawnFuture(manager_->Run(ctx));
  // Cancelling before any Shutdown makes Run's wait return false, so Run ends; the later Shutdown
  // is still logged but nothing calls the stop function.
  cancel();
  Ready(run, "Run to return when its context ends");

  manager_->Shutdown();
  EXPECT_EQ(stops_, 0);
  EXPECT_EQ(Logged("zendor shutdown requested").size(), 1u);
}

}  // namespace
}  // namespace zendor::shutdown
