/*
 * Tests Factory::New through a shared harness. A table of SNMP, legacy-metadata and credential
 * settings is checked against each built device's features, probe health metrics, warnings and
 * metadata polls. Further tests cover a metadata start that fails for want of an environment
 * variable, and a build that fails on a bad worker count. Every device that gets built is stopped
 * and drained before the next one or the test's end.
 */
#include "device/factory.h"

#include <gtest/gtest.h>

#include "backends/testing/recorded_backends.h"
#include "backends/testing/factory_fixture.h"
#include "lib/kit/env/env.h"

namespace zendor::device {
namespace {

using namespace backends::testing;
using runtime::Await;

// Stands in for the metadata backend and counts PollNow calls; the counter is atomic so the test
// can read it while the device's tasks update it.
class CountingPoller : public MetadataPoller {
 public:
  void PollNow() override { ++polls; }
  std::atomic<int> polls{0};
};

// Each case sets SNMP on or off, the legacy-metadata Enabled and Standalone switches, and whether
// a community is configured. It lists the features the device must have and lack, plus a warning
// that must be logged exactly once; an empty warning checks nothing.
TEST(FactoryTest, FeaturesAndProbeSetsFollowTheSettings) {
  struct Case {
    std::string name;
    bool snmp;
    config::Enabled metadata, standalone;
    bool community;
    std::vector<feature::Feature> has, lacks;
    std::string warning;
  };
  const std::vector<Case> cases = {
      {"snmp", true, config::Enabled::Unset, config::Enabled::Unset, true,
       {feature::SNMP}, {feature::Ping, feature::LegacyMetadata}, ""},
      {"ping only", false, config::Enabled::Unset, config::Enabled::Unset, true,
       {feature::Ping}, {feature::SNMP, feature::LegacyMetadata}, ""},
      {"metadata over snmp", true, config::Enabled::True, config::Enabled::Unset, true,
       {feature::SNMP, feature::LegacyMetadata}, {}, ""},
      {"standalone metadata", false, config::Enabled::True, config::Enabled::True, true,
       {feature::Ping, feature::LegacyMetadata}, {}, ""},
      {"standalone without credentials", false, config::Enabled::True, config::Enabled::True,
       false, {feature::Ping}, {feature::LegacyMetadata},
       "minimal-mode legacy metadata enabled, but credential name is not set"},
      {"metadata without snmp", false, config::Enabled::True, config::Enabled::Unset, true,
       {feature::Ping}, {feature::LegacyMetadata},
       "legacy metadata enabled, but SNMP is disabled and minimal-mode is not enabled"},
  };
  FactoryHarness harness;
  auto poller = std::make_shared<CountingPoller>();
  // Every device in the loop shares this poller, so each case compares the count before and after
  // its own poll rather than the total.
  harness.backends_->metadata = poller;
  auto data = FactoryHarness::Data(kCisco);
  for (const auto& c : cases) {
    auto config = FactoryHarness::Config(c.snmp);
    config->Config.LegacyMetadata->Enabled = c.metadata;
    config->Config.LegacyMetadata->Standalone = c.standalone;
    // Dropping the community is what makes the "standalone without credentials" case lose
    // LegacyMetadata and log its warning.
    if (!c.community) config->Config.Snmp->Community.reset();
    auto device = harness.New(config, &data);
    ASSERT_TRUE(device) << c.name << ": " << device.error();
    for (const auto& f : c.has) EXPECT_TRUE((*device)->HasFeature(f)) << c.name << " " << f.String();
    for (const auto& f : c.lacks) EXPECT_FALSE((*device)->HasFeature(f)) << c.name << " " << f.String();
    // Exactly one probe set exists: SNMP when SNMP is on, ping otherwise. For a known probe the
    // device lacks, the result holds a null pointer rather than an error.
    EXPECT_EQ(*(*device)->GetHealthMetrics(kProbeSNMP) != nullptr, c.snmp) << c.name;
    EXPECT_EQ(*(*device)->GetHealthMetrics(kProbePing) != nullptr, !c.snmp) << c.name;
    if (!c.warning.empty()) {
      // Counts log entries that hold both the warning and the device name in quotes.
      EXPECT_EQ(FactoryHarness::Logged({c.warning, "\"" + config->Name + "\""}), 1u) << c.name;
    }
    // PollLegacyMetadata should reach the poller once when the device has LegacyMetadata, and not
    // at all otherwise.
    const int before = poller->polls;
    (*device)->Remote().PollLegacyMetadata();
    EXPECT_EQ(poller->polls - before, (*device)->HasFeature(feature::LegacyMetadata) ? 1 : 0)
        << c.name;
    FactoryHarness::StopAndDrain(**device);
  }
  // An unknown probe name yields an error that names the probe, and IsEnabled reports it as off.
  auto device = harness.New(FactoryHarness::Config(), &data);
  ASSERT_TRUE(device);
  EXPECT_EQ((*device)->GetHealthMetrics("icmp").error().Message(),
            "Device.GetHealthMetrics: unknown probe type: icmp");
  EXPECT_FALSE((*device)->IsEnabled("icmp"));
  FactoryHarness::StopAndDrain(**device);
}

// With the company-id variable unset, enabling metadata leaves the device without LegacyMetadata
// while its interface records still flow.
TEST(FactoryTest, MetadataThatCannotStartLeavesTheDevicePolling) {
  FactoryHarness harness;
  ASSERT_FALSE(kit::env::Unset("TARVIX_COMPANY_ID"));
  const std::vector<std::string> failure{"interface metadata not started",
                                         "requires TARVIX_COMPANY_ID in environment"};
  // The count is taken before the builds, so entries from earlier tests cannot affect the final
  // comparison.
  const auto logged = FactoryHarness::Logged(failure);
  auto data = FactoryHarness::Data(kCisco);
  for (int i = 0; i < 2; ++i) {
    auto config = FactoryHarness::Config();
    config->Config.LegacyMetadata->Enabled = config::Enabled::True;
    auto device = harness.New(config, &data);
    ASSERT_TRUE(device) << device.error();
    EXPECT_FALSE((*device)->HasFeature(feature::LegacyMetadata));
    (*device)->Start();
    // Two interface records show that SNMP polling went on without metadata.
    harness.AwaitRecords(*config, "interfaces", 2);
    FactoryHarness::StopAndDrain(**device);
  }
  // Both builds hit the same error text, and the factory logs each distinct error once, so two
  // builds add only one entry.
  EXPECT_EQ(FactoryHarness::Logged(failure), logged + 1);
}

// A worker count of zero makes New fail with that step's error unchanged. Everything already
// started for the device must then wind down.
TEST(FactoryTest, FailedBuildLeavesNothingRunning) {
  FactoryHarness harness;
  auto data = FactoryHarness::Data(kCisco);
  auto config = FactoryHarness::Config();
  config->Config.Snmp->Workers = 0;
  auto device = harness.New(config, &data);
  ASSERT_FALSE(device);
  EXPECT_EQ(device.error().Message(), "worker count must be greater than zero");
  // The tasks end asynchronously, so the test polls until none tagged with the device's name
  // remain instead of checking at once.
  runtime::WaitFor("the failed device's tasks to end",
                   [&] { return TasksWith({{"device", config->Name}}).empty(); });
}

}  // namespace
}  // namespace zendor::device
