#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "device/testing/factory_fixture.h"
#include "export/writer.h"
#include "snmp/snmprec/testing/snmpsim_peer.h"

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
  auto inspect = Await((*device)->Inspection().Inspect(false));
  EXPECT_EQ(inspect["sysobjectid"], kCisco);

  FactoryHarness::StopAndDrain(**device);
}

// Octets that are not text, served by a real agent, reach both output
// formats whole: JSON as Base64, line protocol escaped, no byte lost.
TEST(DeviceLiveTest, BinaryOctetsReachBothWritersWhole) {
  snmp::snmprec::testing::TempDir data;
  data.Write("public.snmprec", "1.3.6.1.2.1.1.1.0|4|edge router\n"
                               "1.3.6.1.2.1.1.2.0|6|" + kCisco + "\n"
                               "1.3.6.1.2.1.2.2.1.1.1|2|1\n"
                               "1.3.6.1.2.1.2.2.1.1.2|2|2\n"
                               "1.3.6.1.2.1.2.2.1.2.1|4x|0102\n"
                               "1.3.6.1.2.1.2.2.1.2.2|4x|ff61\n"
                               "1.3.6.1.2.1.2.2.1.10.1|65|100\n"
                               "1.3.6.1.2.1.2.2.1.10.2|65|200\n");
  snmp::snmprec::testing::SnmpsimPeer agent(data.Path());
  // A sysObjectID read that finds the simulator still starting is retried
  // only after a long wait.
  runtime::WaitFor("the simulator to answer", [&] { return agent.Answers(); });

  FactoryHarness harness;
  auto config = FactoryHarness::Config(true, agent.Port());
  auto device = harness.New(config, nullptr);
  ASSERT_TRUE(device) << device.error();
  (*device)->Start();
  auto records = harness.AwaitRecords(*config, "interfaces", 2);
  records.resize(2);
  for (auto& record : records) {
    record.Time = {};
    for (auto& field : record.Fields) field.Time = {};
  }
  std::sort(records.begin(), records.end(), [](const auto& a, const auto& b) {
    return std::get<std::uint64_t>(a.Fields[1].Value) < std::get<std::uint64_t>(b.Fields[1].Value);
  });

  std::ostringstream json;
  ASSERT_FALSE(exporter::JsonWriter(json, logger::Logger()).Write(records));
  const auto hash = std::to_string(record::HashString(config->DeviceId));
  const auto object = [&hash](const std::string& descr, int in) {
    return R"({"DeviceIdHash":)" + hash + R"(,"Name":"interfaces","Fields":[)" +
           R"({"Label":"descr","Value":")" + descr +
           R"(","Metric":false,"Output":0,"Time":"0001-01-01T00:00:00Z"},)" +
           R"({"Label":"in","Value":)" + std::to_string(in) +
           R"(,"Metric":true,"Output":0,"Time":"0001-01-01T00:00:00Z"}],)" +
           R"("ShouldDrop":false,"Time":"0001-01-01T00:00:00Z"})" + "\n";
  };
  EXPECT_EQ(json.str(), object("AQI=", 100) + object("/2E=", 200));

  std::ostringstream lines;
  ASSERT_FALSE(exporter::InfluxWriter(lines).Write(records));
  EXPECT_EQ(lines.str(), "interfaces,descr=\\x01\\x02 in=100u\ninterfaces,descr=\\xffa in=200u\n");

  FactoryHarness::StopAndDrain(**device);
}

}  // namespace
}  // namespace zendor::device
