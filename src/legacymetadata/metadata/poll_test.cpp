// Whole polls of recorded devices: the merged records as the backend gets them.
#include <gtest/gtest.h>

#include "legacymetadata/metadata/interface_metadata.h"
#include "legacymetadata/metadata/testing/recorded_device.h"
#include "legacymetadata/util/walk.h"
#include "lib/kit/runtime/io.h"
#include "lib/kit/runtime/manual_clock.h"
#include "lib/kit/runtime/task.h"
#include "lib/kit/runtime/testing/wait_for.h"
#include "logger/testing/capture_writer.h"

namespace zendor::legacymetadata::metadata {
namespace {

using kit::runtime::Await;
using testing::RecordedDevice;

// Copies only the manufacturer and the interfaces, the parts the expected uploads are compared on.
api::DeviceData Polled(const PollResult& result) {
  api::DeviceData d;
  d.Manufacturer = result.Manufacturer;
  d.InterfaceData = result.Interfaces;
  return d;
}

// Each family's fixture covers its own tables: the standard ones with
// addresses, IPv6 prefixes, VRFs, stacking, LLDP and bridge ports (generic),
// router interfaces, SDPs and VRFs (nokia), per-VRF addresses (arista),
// interface addresses by name (versa), and the 16-bit index (huawei).
TEST(PollRecordedDevice, MergedRecordsOfEachFamily) {
  // Each name selects a recorded device and its expected JSON under testdata.
  for (const char* name : {"generic", "nokia", "arista", "versa", "huawei"}) {
    SCOPED_TRACE(name);
    auto device = RecordedDevice(name);
    auto result = Await(NewInterfaceMetadata({}, 1, false, false).Poll(*device));
    ASSERT_TRUE(result) << result.error();
    api::DeviceData d = Polled(*result);
    // The Huawei 16-bit fix is applied only when the polled manufacturer calls for it. Its awaited
    // result is an error that must be empty.
    if (IsHuawei16BitFixRequired(d.Manufacturer)) {
      auto fix = UpdateHuaweiMetadataTo16Bit(*device, d);
      ASSERT_FALSE(Await(std::move(fix)));
    }
    EXPECT_EQ(testing::UploadOf(d), nlohmann::json::parse(testing::ReadTestdata(std::string(name) + ".json")));
  }
}

// Records which community and context each address walk used; walks in
// the failing context fail.
class ContextRecordingGetter : public snmp::snmprec::StaticSNMPGetter {
 public:
  using StaticSNMPGetter::StaticSNMPGetter;
  // Only the ipAddressIfIndex walk is recorded, so each context appears once per poll in walks.
  Task<Bindings> BulkWalkAll(std::string oid) override {
    if (oid == "1.3.6.1.2.1.4.34.1.3") walks.push_back(Settings().Community + " " + Settings().ContextName);
    // Every walk in the failing context fails, whether bulk or not.
    if (Settings().ContextName == failing_context) return Fail();
    return StaticSNMPGetter::BulkWalkAll(std::move(oid));
  }
  Task<Bindings> WalkAll(std::string oid) override {
    if (Settings().ContextName == failing_context) return Fail();
    return StaticSNMPGetter::WalkAll(std::move(oid));
  }
  std::vector<std::string> walks;
  std::string failing_context = "none";

 private:
  Task<Bindings> Fail() { co_return tl::unexpected(kit::errors::New("request timeout")); }
};

TEST(PollRecordedDevice, AristaWalksAddressesInEachVrfContextThenRestoresTheGetter) {
  ContextRecordingGetter device(testing::Records(testing::ReadTestdata("arista.snmprec")),
                                testing::DeviceConfig("arista"));
  snmp::GetterSettings settings = device.Settings();
  // A non-default context is set before the poll so the test can check it is restored afterwards.
  settings.ContextName = "prev";
  device.Configure(settings);
  auto result = Await(NewInterfaceMetadata({}, 1, false, false).Poll(device));
  ASSERT_TRUE(result) << result.error();
  // The first walk keeps the caller's community and context. Each VRF walk then uses the community
  // with "@vrf" appended and the VRF as its context.
  EXPECT_EQ(device.walks, (std::vector<std::string>{"c prev", "c@blue blue", "c@red red"}));
  EXPECT_EQ(device.Settings().Community, "c");
  EXPECT_EQ(device.Settings().ContextName, "prev");
}

TEST(PollRecordedDevice, AristaVrfContextThatFailsLeavesTheOthers) {
  ContextRecordingGetter device(testing::Records(testing::ReadTestdata("arista.snmprec")),
                                testing::DeviceConfig("arista"));
  device.failing_context = "blue";
  // A manual clock is needed because the failed context makes the poll sleep. The test waits for
  // that one sleeper, then advances past it.
  kit::runtime::ManualClock clock;
  InterfaceMetadata metadata({}, 1, false, false, clock);
  auto done = kit::runtime::SpawnFuture(metadata.Poll(device));
  clock.BlockUntilPending(1);
  clock.Advance(util::SNMP_POLL_SLEEP_TIME);
  auto result = kit::runtime::Ready(done, "the poll to end");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(device.walks, (std::vector<std::string>{"c ", "c@blue blue", "c@red red"}));
  // The address found outside the failing context survives the failure.
  EXPECT_EQ(result->Interfaces.at("12").Address, "10.1.1.1");
  // The getter ends with the context it started with, here the empty one.
  EXPECT_EQ(device.Settings().ContextName, "");
}

TEST(PollRecordedDevice, FailsWithoutUsableInterfaces) {
  struct Case {
    const char* name;
    const char* snmprec;
    const char* error;
  };
  // Each case's snmprec holds one line of OID, type and value. The first case's only row has an
  // ifIndex beyond int32, which yields no interface.
  const Case cases[] = {
      {"only an index beyond int32", "1.3.6.1.2.1.2.2.1.2.4294967295|4|Null0\n", "zero interfaces found"},
      {"nothing at all", "1.3.6.1.2.1.1.1.0|4|box\n", "zero interfaces found"},
      {"neither ifDescr nor ifName", "1.3.6.1.2.1.31.1.1.1.18.1|4|uplink\n", "entirely missing ifDescr"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto device = snmp::snmprec::NewStaticSNMPGetter(testing::Records(c.snmprec), testing::DeviceConfig("d"));
    auto result = Await(NewInterfaceMetadata({}, 1, false, false).Poll(*device));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().Message(), c.error);
  }
}

// A device that answers no walk.
class DeadGetter : public snmp::snmprec::StaticSNMPGetter {
 public:
  DeadGetter() : StaticSNMPGetter(testing::Records(""), testing::DeviceConfig("dead")) {}
  Task<Bindings> BulkWalkAll(std::string) override { return Fail(); }
  Task<Bindings> WalkAll(std::string) override { return Fail(); }
  int walks = 0;

 private:
  Task<Bindings> Fail() {
    // Counts every walk the poll tries, bulk or not.
    ++walks;
    co_return tl::unexpected(kit::errors::New("request timeout"));
  }
};

TEST(PollRecordedDevice, FailedWalkStopsThePollAtItsColumn) {
  DeadGetter device;
  kit::runtime::ManualClock clock;
  InterfaceMetadata metadata({}, 1, false, false, clock);
  auto done = kit::runtime::SpawnFuture(metadata.Poll(device));
  clock.BlockUntilPending(1);
  clock.Advance(util::SNMP_POLL_SLEEP_TIME);
  auto result = kit::runtime::Ready(done, "the poll to fail");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().Message(),
            "failed polling interface metadata for ifDescr (stopping all other polls): request timeout");
  // Pins how many walks the poll attempts before it stops at ifDescr.
  EXPECT_EQ(device.walks, 3);
}

}  // namespace
}  // namespace zendor::legacymetadata::metadata
