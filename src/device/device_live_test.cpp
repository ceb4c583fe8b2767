#include <gtest/gtest.h>

#include "device/factory_fixture_test.h"
#include "snmp/snmprec/test_peers.h"

namespace zendor::device {
namespace {

using namespace testing;
using runtime::Await;

// The recording served by snmpsim on loopback: the same profiles, reports and
// records as from the replayed data.
TEST(DeviceLiveTest, SnmpsimAgentThroughTheFactory) {
  snmp::snmprec::testing::TempDir data;
  data.Write("public.snmprec", Recording(kCisco));
  snmp::snmprec::testing::SnmpsimPeer agent(data.Path());
  // A first sysObjectID read that fails is retried only a minute later.
  runtime::WaitFor("the simulator to answer", [&] { return agent.Answers(); });

  FactoryHarness harness;
  auto config = FactoryHarness::Config(true, agent.Port());
  // A loaded machine may answer late.
  config->Config.Snmp->Timeout = 5s;
  config->Config.Snmp->Retries = 2;
  auto device = harness.New(config, nullptr);
  ASSERT_TRUE(device) << device.error();
  (*device)->Start();
  auto err = Await((*device)->WaitForProfileAssignment(runtime::Background()),
                   "the device's reports to be chosen");
  ASSERT_FALSE(err) << err;

  auto records = harness.AwaitRecords(*config, "interfaces", 2);
  std::set<std::string> descr;
  for (const auto& record : records) {
    for (const auto& field : record.Fields) {
      if (field.Label == "descr") descr.insert(std::get<std::string>(field.Value));
    }
  }
  EXPECT_EQ(descr, (std::set<std::string>{"eth0", "eth1"}));
  EXPECT_TRUE(Reporters(config->Name, "chassis").empty());
  auto inspect = Await((*device)->Inspect(false));
  EXPECT_EQ(inspect["sysobjectid"], kCisco);

  FactoryHarness::StopAndDrain(**device);
}

}  // namespace
}  // namespace zendor::device
