/*
 * Tests three things: Start refusing a device with a missing or bad identity, a full start over a
 * recorded device whose tasks appear and then end with its context, and the polling-interval
 * defaults. Tasks are observed through the process task registry by their role label.
 */
#include "legacymetadata/adaptor.h"

#include <gtest/gtest.h>

#include "config/device.h"
#include "lib/kit/env/env.h"
#include "lib/kit/runtime/io.h"
#include "lib/kit/runtime/task.h"
#include "lib/kit/runtime/task_registry.h"
#include "lib/kit/runtime/testing/wait_for.h"
#include "snmp/snmprec/reader.h"
#include "snmp/snmprec/static_getter.h"

namespace zendor::legacymetadata {
namespace {

using kit::runtime::Await;
using namespace std::chrono_literals;

// Configuring with defaults gives the merged settings Start needs; the name set here is the one
// error messages quote.
std::shared_ptr<config::Device> Device(std::string device_id) {
  auto device = std::make_shared<config::Device>();
  device->Name = "edge-router-1";
  device->Host = "127.0.0.1";
  device->DeviceId = std::move(device_id);
  config::Settings defaults{.Ping = std::nullopt,
                            .Snmp = config::DefaultSnmpSettings(),
                            .Gnmi = std::nullopt,
                            .LegacyMetadata = config::DefaultLegacyMetadataSettings()};
  device->Configure({&defaults});
  return device;
}

kit::errors::Result<std::shared_ptr<metadata::Poller>> StartOn(kit::runtime::Context ctx,
                                                               const config::Device& device,
                                                               ReplayingGetter replay) {
  // Both blocking pools are the process pool. No group populator is given, and the device counts
  // as configured at startup, not added at runtime.
  return Await(Start(ctx, kit::runtime::Runtime::Process().Blocking(),
                     kit::runtime::Runtime::Process().Blocking(), device, "ops@example.com",
                     kit::secret::Secret("tok"), nullptr, std::move(replay), false,
                     logger::Logger()));
}

std::vector<std::string> CollectorTasks() {
  std::vector<std::string> roles;
  for (const auto& task : kit::runtime::TaskRegistry::Snapshot()) {
    // Reads the first label as the role, which matches the order StartCollector passes its labels
    // in. Sorting makes the comparison independent of start order.
    const std::string& role = task.Labels.front().Value;
    if (role.starts_with("legacy")) roles.push_back(role);
  }
  std::sort(roles.begin(), roles.end());
  return roles;
}

class StartTest : public ::testing::Test {
 protected:
  void SetUp() override { kit::runtime::Runtime::Process().Start(); }
  // Unsetting the company id keeps each test from seeing a value that an earlier case set.
  void TearDown() override { ASSERT_FALSE(kit::env::Unset("TARVIX_COMPANY_ID")); }
};

TEST_F(StartTest, RefusesWhatItCannotIdentify) {
  struct Case {
    std::optional<std::string> company;
    std::string device_id;
    std::string want;
  };
  // 4294967303 is 2^32 + 7, so a 32-bit cast would land on device 7, and 4294967296 would land on
  // device 0; both must be refused.
  for (const auto& c : std::vector<Case>{
           {std::nullopt, "7", "legacyMetadata source requires TARVIX_COMPANY_ID in environment"},
           {"", "7", "legacyMetadata source requires TARVIX_COMPANY_ID in environment"},
           {"12a", "7",
            R"(Error parsing TARVIX_COMPANY_ID value 12a as integer: parsing "12a": invalid syntax)"},
           {"42", "", R"(Error parsing device id value  as integer: parsing "": invalid syntax)"},
           // Ids beyond the backend's 32 bits would wrap onto another device.
           {"42", "4294967303",
            R"(device "edge-router-1": device id 4294967303 is outside 0..4294967295)"},
           {"42", "4294967296",
            R"(device "edge-router-1": device id 4294967296 is outside 0..4294967295)"},
           {"42", "-1", R"(device "edge-router-1": device id -1 is outside 0..4294967295)"},
       }) {
    SCOPED_TRACE(c.want);
    if (c.company) {
      ASSERT_FALSE(kit::env::Set("TARVIX_COMPANY_ID", *c.company));
    } else {
      ASSERT_FALSE(kit::env::Unset("TARVIX_COMPANY_ID"));
    }
    auto started = StartOn(kit::runtime::Background(), *Device(c.device_id), nullptr);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().Message(), c.want);
    // A refusal must leave no collector task behind.
    EXPECT_TRUE(CollectorTasks().empty());
  }
}

TEST_F(StartTest, ASimulatedDeviceRunsItsThreeTasksUntilTheDeviceStops) {
  ASSERT_FALSE(kit::env::Set("TARVIX_COMPANY_ID", "42"));
  // A one-row recording stands in for the device; the replay function builds a static getter over
  // it for each start.
  auto records = snmp::snmprec::ParseSnmprec("1.3.6.1.2.1.1.5.0|4|edge-router-1\n", "r.snmprec", {}, {});
  ASSERT_TRUE(records);
  auto data = std::make_shared<const common::ParsedOIDs>(std::move(*records));
  auto [ctx, cancel] = kit::runtime::WithCancel(kit::runtime::Background());
  auto started = StartOn(ctx, *Device("7"), [data](const config::snmp_client::Config& settings) {
    return snmp::snmprec::NewStaticSNMPGetter(data, settings);
  });
  ASSERT_TRUE(started) << started.error().Message();
  EXPECT_EQ((*started)->DeviceName(), "edge-router-1");
  // Tasks start asynchronously, so the test waits until the upload task and the poller's two tasks
  // are all registered.
  kit::runtime::WaitFor("the collector's tasks", [] { return CollectorTasks().size() == 3; });
  EXPECT_EQ(CollectorTasks(), (std::vector<std::string>{"legacy-poller-loop", "legacy-poller-ticker",
                                                        "legacymetadata-apiwriter"}));
  // Cancelling the device context must end all three tasks.
  cancel();
  kit::runtime::WaitFor("the collector's tasks to end", [] { return CollectorTasks().empty(); });
}

TEST(PollIntervalTest, SettingOrDefault) {
  struct Case {
    std::chrono::nanoseconds setting;
    config::Enabled standalone;
    std::chrono::nanoseconds want;
  };
  // A negative interval falls back just as zero does, and a positive one wins even when standalone
  // is enabled.
  for (const auto& c : std::vector<Case>{
           {0s, config::Enabled::Unset, 3h},
           {0s, config::Enabled::False, 3h},
           {0s, config::Enabled::True, 6h},
           {10min, config::Enabled::Unset, 10min},
           {10min, config::Enabled::True, 10min},
           {-5min, config::Enabled::Unset, 3h},
       }) {
    config::LegacyMetadata settings;
    settings.PollingInterval = c.setting;
    settings.Standalone = c.standalone;
    EXPECT_EQ(PollInterval(settings), c.want) << c.setting.count();
  }
}

}  // namespace
}  // namespace zendor::legacymetadata
