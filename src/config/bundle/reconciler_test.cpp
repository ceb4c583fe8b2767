/*
 * Tests the reconciler against the real backend peer on a manual clock. With updates off it
 * returns without a call. Otherwise it waits for both start-up signals, then reconciles on each
 * tick, counting successes and errors. A version other than v1 makes the shutdown manager call its
 * stop hook, which is counted in stops_. The fixture runs the shutdown manager beside the
 * reconciler and ends both with the test's context.
 */
#include "config/bundle/reconciler.h"

#include <gtest/gtest.h>

#include "config/bundle/testing/bundle_fixture.h"
#include "kit/metrics/testing/gathered.h"
#include "lib/kit/runtime/task.h"
#include "shutdown/manager.h"

namespace zendor::config {
namespace {

using namespace std::chrono_literals;
namespace runtime = kit::runtime;

class ReconcilerTest : public BundleTest {
 protected:
  void SetUp() override {
    BundleTest::SetUp();
    shutdown_run_ = runtime::SpawnFuture(shutdown_->Run(ctx_));
  }

  void TearDown() override {
    // Cancelling first lets both tasks see their context end, so their futures become ready.
    cancel_();
    // run_ is empty in tests that never call Start.
    if (run_.valid()) runtime::Ready(run_, "the reconciler to end with its context");
    runtime::Ready(shutdown_run_, "the shutdown manager to end with its context");
    BundleTest::TearDown();
  }

  void Start() {
    // The process runs v1.
    reconciler_ = NewReconciler(backend_, update_, "v1", load_, shutdown_, *metrics_manager_);
    run_ = runtime::SpawnFuture(reconciler_->Run(ctx_));
  }

  double Count(std::string_view name) const {
    const auto gathered = metrics_manager_->Gather();
    const auto* family = kit::metrics::testing::FindFamily(gathered, name);
    // A missing family or more than one series fails the test and yields -1, which no expectation
    // matches.
    if (family == nullptr || family->metric.size() != 1) {
      ADD_FAILURE() << "no single series " << name;
      return -1;
    }
    return family->metric.front().counter.value;
  }

  std::atomic<int> stops_ = 0;
  // Built after metrics_manager_ and clock_, which are base members and so are already
  // constructed.
  std::shared_ptr<shutdown::Manager> shutdown_ =
      shutdown::NewShutdownManager([this] { ++stops_; }, *metrics_manager_, clock_, 5s);
  std::shared_ptr<Reconciler> reconciler_;
  std::future<void> run_;
  std::future<void> shutdown_run_;
};

TEST_F(ReconcilerTest, DoesNothingWithUpdatesOff) {
  update_ = false;
  Start();
  runtime::Ready(run_, "the reconciler to return");
  EXPECT_EQ(Logged("device profile config reconciliation disabled").size(), 1u);
  EXPECT_EQ(peer_.Calls(), 0);
}

TEST_F(ReconcilerTest, RequestsTheStopWhenTheBackendMovesToAnotherVersion) {
  peer_.Announce("v1", {});
  Start();
  EXPECT_EQ(Count("reconciler_reconcile_success"), 0);
  EXPECT_EQ(Count("reconciler_reconcile_error"), 0);
  // Nothing is asked before the start-up's check and load are over.
  EXPECT_TRUE(runtime::Pending(run_));
  EXPECT_EQ(peer_.Calls(), 0);
  load_.ProfileCheckIsFinished();
  load_.DeviceProfileBundleLoadIsFinishedOrUnneeded();

  // A reconcile follows each 60 s tick; DriveUntil advances the clock a second at a time until two
  // have succeeded.
  DriveUntil("two reconciles", [&] { return Count("reconciler_reconcile_success") >= 2; });
  EXPECT_EQ(stops_, 0);
  EXPECT_TRUE(Logged("restarting zendor to apply device profile changes").empty());

  peer_.Announce("v2", {});
  DriveUntil("the stop", [&] { return stops_ == 1; });
  EXPECT_FALSE(Logged("restarting zendor to apply device profile changes").empty());
}

TEST_F(ReconcilerTest, CountsAFailedReconcileAndTriesAgain) {
  backend_.Retries = 1;
  // The signals close before Start, so reconciling begins on the first tick.
  load_.ProfileCheckIsFinished();
  load_.DeviceProfileBundleLoadIsFinishedOrUnneeded();
  peer_.Fail("backend down");
  Start();
  DriveUntil("a failed reconcile", [&] { return Count("reconciler_reconcile_error") >= 1; });
  const auto warned = Logged("could not read agent device profile state");
  ASSERT_FALSE(warned.empty());
  EXPECT_EQ(warned[0]["error"],
            "could not obtain device profile bundle version from tarvix api: rpc error: code = "
            "Unavailable desc = backend down");
  peer_.Announce("v1", {});
  DriveUntil("a reconcile after the failure",
             [&] { return Count("reconciler_reconcile_success") >= 1; });
  EXPECT_EQ(stops_, 0);
}

}  // namespace
}  // namespace zendor::config
