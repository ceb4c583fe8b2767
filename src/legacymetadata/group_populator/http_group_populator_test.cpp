/*
 * Tests HttpGroupPopulator against the backend double on a manual clock. They cover readiness,
 * batching of many signals into one request, the status rule, a rejected token that is not
 * retried, a signal during a request, and an empty company header. Start spawns Run and returns
 * once Run sleeps. Tick advances one interval and returns once Run sleeps again, so the request of
 * that tick has ended when Tick returns. Counter reads a counter from the gathered metric
 * families.
 */
#include "legacymetadata/group_populator/http_group_populator.h"

#include <gtest/gtest.h>

#include "kit/metrics/manager.h"
#include "kit/metrics/testing/gathered.h"
#include "legacymetadata/backend/testing/backend_double.h"
#include "lib/kit/runtime/io.h"
#include "lib/kit/runtime/manual_clock.h"
#include "lib/kit/runtime/task.h"
#include "lib/kit/runtime/testing/wait_for.h"

namespace zendor::legacymetadata::group_populator {
namespace {

using kit::metrics::testing::FindFamily;
using kit::runtime::WaitFor;
using namespace std::chrono_literals;

constexpr std::string_view kPath = "/api/internal/interfaceGroup/populateDynamicInterfaceGroups";

// A populator for company "42" on the backend double, run on a manual clock.
class PopulatorTest : public ::testing::Test {
 protected:
  // cid_ is declared before backend_, so it already holds "42" when the body uses it.
  PopulatorTest() : backend_("tok") {
    auto [ctx, cancel] = kit::runtime::WithCancel(kit::runtime::Background());
    // Kept so the destructor can end Run.
    cancel_ = cancel;
    populator_ = NewHttpGroupPopulator(ctx, kit::runtime::Runtime::Process().Blocking(),
                                       backend_.Base(), cid_, clock_, *manager_, logger::Logger());
    populator_->SetAuthInfo(kit::secret::Secret("ops@example.com"), kit::secret::Secret("tok"));
  }
  ~PopulatorTest() override {
    cancel_();
    // Run's future is valid only if Start was called.
    if (run_.valid()) kit::runtime::Ready(run_, "the populator to stop");
  }

  void Start() {
    run_ = kit::runtime::SpawnFuture(populator_->Run());
    // Waits until Run has one sleeper on the clock, which means its first sleep has begun and
    // IsReady has fired.
    clock_.BlockUntilPending(1);
  }
  // One tick, returning once the populator waits for the next.
  void Tick() {
    clock_.Advance(HttpGroupPopulator::PollInterval);
    clock_.BlockUntilPending(1);
  }
  double Counter(const std::string& name) const {
    const auto families = manager_->Gather();
    const auto* family = FindFamily(families, "interface_group_" + name);
    // Gives −1 when the family is missing, to tell that case apart from a zero count.
    return family == nullptr || family->metric.empty() ? -1 : family->metric[0].counter.value;
  }

  std::string cid_ = "42";
  backend::testing::BackendDouble backend_;
  kit::runtime::ManualClock clock_;
  std::shared_ptr<kit::metrics::Manager> manager_ = kit::metrics::NewManager();
  std::shared_ptr<HttpGroupPopulator> populator_;
  std::function<void()> cancel_;
  std::future<void> run_;
};

TEST_F(PopulatorTest, ReadyOnlyOnceRunHasStarted) {
  EXPECT_FALSE(populator_->IsReady().Fired());
  Start();
  EXPECT_TRUE(populator_->IsReady().Fired());
}

TEST_F(PopulatorTest, ManySignalsInOneIntervalSendOneRequest) {
  Start();
  Tick();
  // The first tick, with no signal, must send nothing.
  EXPECT_TRUE(backend_.Requests().empty()) << "no signal, no request";
  for (int i = 0; i < 10; ++i) populator_->NeedsPopulating();
  // The raw counter counts every call, here 10.
  EXPECT_EQ(Counter("populate_interface_group_raw_requests"), 10);
  Tick();
  // Two ticks but only one request, because the first tick cleared the flag.
  Tick();
  const auto requests = backend_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["method"], "GET");
  EXPECT_EQ(requests[0]["path"], kPath);
  EXPECT_EQ(requests[0]["headers"]["X-QV-Auth-Email"], "ops@example.com");
  EXPECT_EQ(requests[0]["headers"]["X-QV-Auth-API-Token"], "tok");
  EXPECT_EQ(requests[0]["headers"]["X-Tv-Cid"], "42");
  EXPECT_EQ(Counter("populate_interface_group_requests_succeeded"), 1);
}

TEST_F(PopulatorTest, StatusDecidesSuccess) {
  Start();
  struct Case {
    int status;
    bool ok;
  };
  double succeeded = 0;
  double failed = 0;
  // 304 counts as success because only 400–599 fail.
  for (const auto& c : std::vector<Case>{{200, true}, {304, true}, {404, false}, {503, false}}) {
    SCOPED_TRACE(c.status);
    backend_.Configure({{"populate_status", c.status}});
    populator_->NeedsPopulating();
    Tick();
    (c.ok ? succeeded : failed) += 1;
    EXPECT_EQ(Counter("populate_interface_group_requests_succeeded"), succeeded);
    EXPECT_EQ(Counter("populate_interface_group_requests_failed"), failed);
  }
}

TEST_F(PopulatorTest, AWrongTokenCountsAsFailedAndIsNotRepeated) {
  // Overrides the fixture's credentials before Run starts. The double accepts only "tok".
  populator_->SetAuthInfo(kit::secret::Secret("ops@example.com"), kit::secret::Secret("bad"));
  Start();
  populator_->NeedsPopulating();
  Tick();
  // The second tick sends nothing, because a failure does not set the flag again.
  Tick();
  EXPECT_EQ(backend_.Requests().size(), 1u);
  EXPECT_EQ(Counter("populate_interface_group_requests_failed"), 1);
}

TEST_F(PopulatorTest, ASignalDuringARequestIsServedAtTheNextTick) {
  // A one-second hang keeps the first request in flight while the second signal arrives.
  backend_.Configure({{"hang_seconds", 1}});
  Start();
  populator_->NeedsPopulating();
  // There is no BlockUntilPending here, because Run stays busy in the request instead of sleeping.
  clock_.Advance(HttpGroupPopulator::PollInterval);
  WaitFor("the first request", [&] { return backend_.Requests().size() == 1; });
  populator_->NeedsPopulating();
  // Returns once the request has ended and Run sleeps again. The flag set during the request
  // survives, because it had been cleared before the request began.
  clock_.BlockUntilPending(1);
  Tick();
  EXPECT_EQ(backend_.Requests().size(), 2u);
}

TEST(PopulatorEmptyCompanyTest, SendsAnEmptyCompanyHeader) {
  backend::testing::BackendDouble backend("tok");
  kit::runtime::ManualClock clock;
  auto manager = kit::metrics::NewManager();
  auto [ctx, cancel] = kit::runtime::WithCancel(kit::runtime::Background());
  auto populator = NewHttpGroupPopulator(ctx, kit::runtime::Runtime::Process().Blocking(),
                                         backend.Base(), "", clock, *manager, logger::Logger());
  populator->SetAuthInfo(kit::secret::Secret("ops@example.com"), kit::secret::Secret("tok"));
  auto run = kit::runtime::SpawnFuture(populator->Run());
  clock.BlockUntilPending(1);
  populator->NeedsPopulating();
  clock.Advance(HttpGroupPopulator::PollInterval);
  WaitFor("the repopulation request", [&] { return backend.Requests().size() == 1; });
  // An empty company ID is still sent, as a header with an empty value.
  EXPECT_EQ(backend.Requests()[0]["headers"]["X-Tv-Cid"], "");
  cancel();
  kit::runtime::Ready(run, "the populator to stop");
}

}  // namespace
}  // namespace zendor::legacymetadata::group_populator
