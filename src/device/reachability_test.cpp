/*
 * Drives a Reachability through sequences of verdicts, leaving and resetting, and checks how far
 * each global gauge moved and what SnmpReady gives. The gauges are process-wide, so each case
 * measures differences from a snapshot taken before it. After the object is destroyed, each case
 * checks that the gauges are back at that snapshot.
 */
#include "device/reachability.h"

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "device/device_like.h"
#include "kit/metrics/manager.h"
#include "metrics/global_metrics.h"

namespace zendor::device {
namespace {

using metrics::GlobalMetric;

// Available and suspended over SNMP, then over ping.
using Counts = std::array<double, 4>;

Counts Gauges() {
  return {GlobalMetric.AvailableSNMPCount.Value(), GlobalMetric.SuspendedSNMPCount.Value(),
          GlobalMetric.AvailablePingCount.Value(), GlobalMetric.SuspendedPingCount.Value()};
}

class ReachabilityTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The manager is static so that the gauges registered in it outlive every test of the suite; a
    // non-empty error from InitGlobalMetrics fails the suite.
    static const auto manager = kit::metrics::NewManager();
    ASSERT_FALSE(metrics::InitGlobalMetrics(*manager, "test"));
  }
};

// A device counts where its latest verdict of each kind puts it, and nowhere
// once it has left, whatever arrives afterwards.
TEST_F(ReachabilityTest, TheGaugesCountEachDeviceWhereItsLatestVerdictPutsIt) {
  using Step = std::function<void(Reachability&)>;
  const Step up = [](Reachability& r) { r.Note(kProbeSNMP, true); };
  const Step down = [](Reachability& r) { r.Note(kProbeSNMP, false); };
  const Step pingUp = [](Reachability& r) { r.Note(kProbePing, true); };
  const Step pingDown = [](Reachability& r) { r.Note(kProbePing, false); };
  const Step leave = [](Reachability& r) { r.Leave(); };
  const Step reset = [](Reachability& r) { r.Reset(); };
  struct Case {
    std::string name;
    std::vector<Step> steps;
    Counts counted;
    bool ready;
  };
  // For example, "a late verdict of a suspended device": down moves SNMP suspended to +1, leave
  // takes it back to 0, and the later up and pingDown are ignored because the device has left, so
  // every count stays at zero and SnmpReady is false.
  const std::vector<Case> cases = {
      {"no verdict", {}, {0, 0, 0, 0}, false},
      {"up", {up}, {1, 0, 0, 0}, true},
      {"down first", {down}, {0, 1, 0, 0}, false},
      {"repeated verdicts", {up, up, down, down}, {0, 1, 0, 0}, false},
      {"down then up", {down, up}, {1, 0, 0, 0}, true},
      {"each kind apart", {up, pingDown}, {1, 0, 0, 1}, true},
      {"ping only", {pingUp}, {0, 0, 1, 0}, false},
      {"left while up", {up, leave}, {0, 0, 0, 0}, false},
      {"left while down over both kinds", {down, pingUp, leave}, {0, 0, 0, 0}, false},
      {"left before any verdict", {leave}, {0, 0, 0, 0}, false},
      {"a verdict after leaving", {leave, up}, {0, 0, 0, 0}, false},
      {"a late verdict of a suspended device", {down, leave, up, pingDown}, {0, 0, 0, 0}, false},
      {"reset", {up, reset}, {0, 0, 0, 0}, false},
      {"reset after leaving", {leave, reset, up}, {0, 0, 0, 0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Counts before = Gauges();
    // Held in an optional so that r.reset() runs the destructor inside the loop, which checks that
    // destruction leaves the gauges.
    std::optional<Reachability> r(std::in_place);
    for (const Step& step : c.steps) step(*r);
    const Counts after = Gauges();
    Counts moved{};
    for (std::size_t i = 0; i < moved.size(); ++i) moved[i] = after[i] - before[i];
    EXPECT_EQ(moved, c.counted);
    EXPECT_EQ(r->SnmpReady(), c.ready);
    r.reset();
    EXPECT_EQ(Gauges(), before) << "a device counts nowhere once it is gone";
  }
}

}  // namespace
}  // namespace zendor::device
