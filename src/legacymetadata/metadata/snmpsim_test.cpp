// The generic recording served by snmpsim on loopback and polled over UDP
// gives the same records as its replay.
#include <gtest/gtest.h>

#include <chrono>

#include "legacymetadata/metadata/interface_metadata.h"
#include "legacymetadata/metadata/testing/recorded_device.h"
#include "lib/kit/runtime/context.h"
#include "lib/kit/runtime/io.h"
#include "lib/kit/runtime/testing/wait_for.h"
#include "snmp/client/live_getter.h"
#include "snmp/snmprec/testing/snmpsim_peer.h"

namespace zendor::legacymetadata::metadata {
namespace {

using namespace std::chrono_literals;
using kit::runtime::Await;

// A connected live getter once the simulator answers, or null.
std::unique_ptr<snmp::client::LiveSNMPGetter> Connect(std::uint16_t port) {
  auto config = testing::DeviceConfig("127.0.0.1");
  config.Port = port;
  // The community matches the public.snmprec file the test writes, since the simulator picks its
  // data file by community name.
  config.Community = kit::secret::Secret("public");
  // A short timeout for the readiness probes below; once a probe is answered, the getter is
  // reconfigured to 2 s with one retry for the real poll.
  config.Timeout = 250ms;
  auto client = config.MakeSNMPClient(kit::runtime::Runtime::Process().Blocking(),
                                      kit::runtime::Background(), {});
  if (auto err = Await(client->Connect())) {
    ADD_FAILURE() << err.Message();
    return nullptr;
  }
  auto getter = snmp::client::NewLiveSNMPGetter(std::move(client));
  // Probes sysDescr.0 up to 80 times. The first answer means the simulator is serving; a simulator
  // that never answers ends as a test failure and a null getter.
  for (int attempt = 0; attempt < 80; ++attempt) {
    if (Await(getter->Get({"1.3.6.1.2.1.1.1.0"}))) {
      snmp::GetterSettings settings = getter->Settings();
      settings.Timeout = 2s;
      settings.Retries = 1;
      getter->Configure(settings);
      return getter;
    }
  }
  ADD_FAILURE() << "snmpsim on port " << port << " never answered";
  return nullptr;
}

TEST(PollSimulatedDevice, SameRecordsAsTheReplay) {
  snmp::snmprec::testing::TempDir data;
  data.Write("public.snmprec", testing::ReadTestdata("generic.snmprec"));
  snmp::snmprec::testing::SnmpsimPeer peer(data.Path());
  auto device = Connect(peer.Port());
  ASSERT_NE(device, nullptr);

  // The live poll's manufacturer and interfaces are marshalled the same way as for a replay and
  // compared with the generic.json expected upload.
  auto result = Await(NewInterfaceMetadata({}, 1, false, false).Poll(*device));
  ASSERT_TRUE(result) << result.error();
  api::DeviceData d;
  d.Manufacturer = result->Manufacturer;
  d.InterfaceData = result->Interfaces;
  EXPECT_EQ(testing::UploadOf(d), nlohmann::json::parse(testing::ReadTestdata("generic.json")));
}

}  // namespace
}  // namespace zendor::legacymetadata::metadata
