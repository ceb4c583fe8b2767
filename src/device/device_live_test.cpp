/*
 * Runs devices through the factory harness against a real snmpsim agent that serves a recording
 * written to a temporary directory, and checks what reaches the exporter. Each test waits until
 * the agent answers, then builds the device config with the agent's port. The tests cover profile
 * selection and records on the normal path, octets that are not text in both the JSON and the
 * line-protocol writers, values the agent does not serve, and script integers that go past 64
 * bits. Every test stops and drains its devices at the end.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "backends/testing/factory_fixture.h"
#include "export/writer.h"
#include "snmp/snmprec/reader.h"
#include "snmp/snmprec/testing/snmpsim_peer.h"

namespace zendor::device {
namespace {

using namespace backends::testing;
using runtime::Await;

// The recording served by snmpsim on loopback: the same profiles, reports and
// records as from the replayed data.
TEST(DeviceLiveTest, SnmpsimAgentThroughTheFactory) {
  // The recording is written before the agent starts, because the agent serves the directory it is
  // given.
  snmp::snmprec::testing::TempDir data;
  data.Write("public.snmprec", Recording(kCisco));
  snmp::snmprec::testing::SnmpsimPeer agent(data.Path());
  // A first sysObjectID read that fails is retried only a minute later.
  runtime::WaitFor("the simulator to answer", [&] { return agent.Answers(); });

  // A null second argument to New gives a device that reads the agent on loopback; the third test
  // passes parsed data instead to get a replaying device.
  FactoryHarness harness;
  auto config = FactoryHarness::Config(true, agent.Port());
  // A loaded machine may answer late.
  config->Config.Snmp->Timeout = 5s;
  config->Config.Snmp->Retries = 2;
  auto device = harness.New(config, nullptr);
  ASSERT_TRUE(device) << device.error();
  (*device)->Start();
  // WaitForProfileAssignment resolves once the first selection has initialised the reports; a
  // non-empty error would name reports that could not start.
  auto err = Await((*device)->WaitForProfileAssignment(runtime::Background()),
                   "the device's reports to be chosen");
  ASSERT_FALSE(err) << err;

  // The descriptions are gathered into a set, so the two records may arrive in either order.
  auto records = harness.AwaitRecords(*config, "interfaces", 2);
  std::set<std::string> descr;
  for (const auto& record : records) {
    for (const auto& field : record.Fields) {
      if (field.Label == "descr") descr.insert(std::get<std::string>(field.Value));
    }
  }
  EXPECT_EQ(descr, (std::set<std::string>{"eth0", "eth1"}));
  // The chosen profile is expected to start no chassis reporter for this device.
  EXPECT_TRUE(Reporters(config->Name, "chassis").empty());
  auto inspect = Await((*device)->Inspection().Inspect(false));
  // The inspect document carries the sysObjectID the device read, which must be the one in the
  // recording.
  EXPECT_EQ(inspect["sysobjectid"], kCisco);

  // Tasks the device starts hold it, so it is stopped and drained before the harness and the agent
  // go out of scope.
  FactoryHarness::StopAndDrain(**device);
}

// Octets that are not text, served by a real agent, reach both output
// formats whole: JSON as Base64, line protocol escaped, no byte lost.
TEST(DeviceLiveTest, BinaryOctetsReachBothWritersWhole) {
  snmp::snmprec::testing::TempDir data;
  // Type "4x" gives the descr octets in hex: 01 02 for the first interface and ff 61 for the
  // second. Type 65 serves the in counters 100 and 200.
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
  // Only the first two records are compared; later runs would repeat the same rows.
  records.resize(2);
  for (auto& record : records) {
    // Zeroing every time stamp makes the JSON show the zero time "0001-01-01T00:00:00Z", so it can
    // be compared as fixed text.
    record.Time = {};
    for (auto& field : record.Fields) field.Time = {};
  }
  // Sorting by the in counter (Fields[1]) puts interface 1 (100) before interface 2 (200),
  // matching the order of the expected text.
  std::sort(records.begin(), records.end(), [](const auto& a, const auto& b) {
    return std::get<std::uint64_t>(a.Fields[1].Value) < std::get<std::uint64_t>(b.Fields[1].Value);
  });

  std::ostringstream json;
  ASSERT_FALSE(exporter::JsonWriter(json, logger::Logger()).Write(records));
  // The JSON carries a number derived from the device id rather than the id itself.
  const auto hash = std::to_string(record::HashString(config->DeviceId));
  const auto object = [&hash](const std::string& descr, int in) {
    return R"({"DeviceIdHash":)" + hash + R"(,"Name":"interfaces","Fields":[)" +
           R"({"Label":"descr","Value":")" + descr +
           R"(","Metric":false,"Output":0,"Time":"0001-01-01T00:00:00Z"},)" +
           R"({"Label":"in","Value":)" + std::to_string(in) +
           R"(,"Metric":true,"Output":0,"Time":"0001-01-01T00:00:00Z"}],)" +
           R"("ShouldDrop":false,"Time":"0001-01-01T00:00:00Z"})" + "\n";
  };
  // In Base64, bytes 01 02 become "AQI=" and bytes ff 61 become "/2E=", so no byte is lost.
  EXPECT_EQ(json.str(), object("AQI=", 100) + object("/2E=", 200));

  std::ostringstream lines;
  ASSERT_FALSE(exporter::InfluxWriter(lines).Write(records));
  // Line protocol escapes each non-printable byte as \xNN, but 0x61 stays as "a". The "u" suffix
  // marks the counter as unsigned.
  EXPECT_EQ(lines.str(), "interfaces,descr=\\x01\\x02 in=100u\ninterfaces,descr=\\xffa in=200u\n");

  FactoryHarness::StopAndDrain(**device);
}

// Lines of tags snmpsim serves no value of: the device it serves them for
// and the device that replays the same file both leave their fields out and
// name each once in a warning; neither exports a 0, a false or a number.
TEST(DeviceLiveTest, ValuesSnmpsimDoesNotServeAreLeftOutOnBothRoads) {
  // Each of these lines carries a type tag for which, per this test, snmpsim serves no value.
  const std::vector<std::pair<std::string, std::string>> unserved = {
      {"odd", "1.3.6.1.4.1.99999.1.1.0|99|x"},
      {"flag", "1.3.6.1.4.1.99999.1.2.0|1|1"},
      {"bits", "1.3.6.1.4.1.99999.1.3.0|3|abc"},
      {"word", "1.3.6.1.4.1.99999.1.4.0|71|5"},
  };
  // The one OID that is served, as type 2 with value 7. Each record must hold only this field.
  const std::string served = "1.3.6.1.4.1.99999.1.5.0";
  std::string file = Recording(kCisco);
  std::vector<std::shared_ptr<const config::Source>> scalars;
  std::string fields = "fields:\n  served: !snmp {value: " + served + ", metric: true}\n";
  // Builds a scalar source for each OID, so that both the report fields and the source catalogue
  // name the same OIDs.
  const auto scalar = [&scalars](const std::string& name, const std::string& oid) {
    auto source = std::make_shared<config::Source>();
    source->Name = name;
    source->Kind = "scalar";
    source->OID = oid;
    source->Interval = {60s, false};
    source->Origin = "sources.yml";
    scalars.push_back(source);
  };
  // Every unserved line goes into the recording, into the report's fields and into the source
  // list, keeping all three in step.
  for (const auto& [name, line] : unserved) {
    const std::string oid = line.substr(0, line.find('|'));
    file += line + "\n";
    fields += "  " + name + ": !snmp {value: " + oid + ", metric: true}\n";
    scalar(name, oid);
  }
  file += served + "|2|7\n";
  scalar("served", served);

  snmp::snmprec::testing::TempDir data;
  data.Write("public.snmprec", file);
  snmp::snmprec::testing::SnmpsimPeer agent(data.Path());
  runtime::WaitFor("the simulator to answer", [&] { return agent.Answers(); });

  FactoryHarness harness;
  const config::SourceGroups sources = {{"core", scalars}};
  // The profile matches the recording's sysObjectID and runs the report every second with no
  // delay, so records come quickly.
  harness.profiles_ = config::NewProfiles(
      {{"cisco", MakeProfile("cisco", "{sysobjectid: ['1.3.6.1.4.1.9.*']}", {"odd-reports"})}},
      {{"odd-reports", {MakeReport("odd", "interval: {period: 1s, delay: false}\n" + fields)}}},
      {}, sources);
  harness.dependencies_.Sources = config::NewSources(sources);

  auto live = FactoryHarness::Config(true, agent.Port());
  live->Config.Snmp->Timeout = 5s;
  live->Config.Snmp->Retries = 2;
  // The same file is parsed for the replaying device, so both paths read identical data.
  auto parsed = snmp::snmprec::ParseSnmprec(file, "public.snmprec", {}, {});
  ASSERT_TRUE(parsed) << parsed.error();
  common::DeviceSimulatedData recorded;
  recorded.Snmp = std::make_shared<const common::ParsedOIDs>(std::move(*parsed));
  auto replayed = FactoryHarness::Config(true);
  std::vector<std::shared_ptr<Device>> devices = {harness.Start(live, nullptr),
                                                  harness.Start(replayed, &recorded)};
  ASSERT_TRUE(devices[0] && devices[1]);

  for (const auto& config : {live, replayed}) {
    SCOPED_TRACE(config == live ? "live" : "replayed");
    for (const auto& [name, line] : unserved) {
      const std::string oid = line.substr(0, line.find('|'));
      // The test first waits for the warning to appear, then checks it was logged exactly once per
      // OID even though the report keeps running.
      runtime::WaitFor("a warning naming " + oid, [&] {
        return FactoryHarness::Logged({config->Name, "device lacks the value of a field", oid}) > 0;
      });
      EXPECT_EQ(FactoryHarness::Logged({config->Name, "device lacks the value of a field", oid}), 1u);
    }
    for (const auto& record : harness.AwaitRecords(*config, "odd", 2)) {
      ASSERT_EQ(record.Fields.size(), 1u);
      EXPECT_EQ(record.Fields[0].Label, "served");
      EXPECT_EQ(std::get<std::int64_t>(record.Fields[0].Value), 7);
    }
  }
  for (const auto& device : devices) FactoryHarness::StopAndDrain(*device);
}

// A script's integers past 64 bits, made from a Counter64 that snmpsim serves
// at its largest: each leaves as its decimal text, a text field where the
// field was a number, and each field is warned of once, however many runs.
TEST(DeviceLiveTest, ScriptIntegersPast64BitsAreWarnedOfOncePerField) {
  const std::string counter = "1.3.6.1.4.1.99999.1.1.0";
  snmp::snmprec::testing::TempDir data;
  // Type 70 is a Counter64 served at its largest value, 18446744073709551615.
  data.Write("public.snmprec", Recording(kCisco) + counter + "|70|18446744073709551615\n");
  snmp::snmprec::testing::SnmpsimPeer agent(data.Path());
  runtime::WaitFor("the simulator to answer", [&] { return agent.Answers(); });

  FactoryHarness harness;
  auto source = std::make_shared<config::Source>();
  source->Name = "c64";
  source->Kind = "scalar";
  source->OID = counter;
  source->Interval = {60s, false};
  source->Origin = "sources.yml";
  const config::SourceGroups sources = {{"core", {source}}};
  harness.profiles_ = config::NewProfiles(
      {{"cisco", MakeProfile("cisco", "{sysobjectid: ['1.3.6.1.4.1.9.*']}", {"wide-reports"})}},
      {{"wide-reports",
        {MakeReport("wide", "interval: {period: 1s, delay: false}\n"
                            "fields:\n  c64: !snmp {value: " + counter + ", metric: true}\n"
                            "script: !starlark |\n"
                            "  def process(r, idx):\n"
                            "    r.append('minus', -r['c64'].value, metric=True)\n"
                            "    r.append('plus', r['c64'].value + 1, metric=True)\n")}}},
      {}, sources);
  harness.dependencies_.Sources = config::NewSources(sources);
  auto config = FactoryHarness::Config(true, agent.Port());
  config->Config.Snmp->Timeout = 5s;
  config->Config.Snmp->Retries = 2;
  auto device = harness.Start(config, nullptr);
  ASSERT_TRUE(device);

  // Negating this value gives -18446744073709551615, and adding one gives 18446744073709551616.
  // Both fall outside the 64-bit integer types, so each leaves as text, while c64 itself stays an
  // unsigned number.
  for (const auto& record : harness.AwaitRecords(*config, "wide", 3)) {
    ASSERT_EQ(record.Fields.size(), 3u);
    EXPECT_EQ(record.Fields[0].Value, record::Value(std::uint64_t{18446744073709551615u}));
    EXPECT_EQ(record.Fields[1].Value, record::Value(std::string("-18446744073709551615")));
    EXPECT_EQ(record.Fields[2].Value, record::Value(std::string("18446744073709551616")));
  }
  const std::string warning = "script integer past 64 bits exported as its decimal text";
  for (const char* field : {"\"field\":\"minus\"", "\"field\":\"plus\""}) {
    // Each of the three or more runs produces both wide values, yet each field is warned of only
    // once.
    EXPECT_EQ(FactoryHarness::Logged({config->Name, "\"report\":\"wide\"", warning, field}), 1u)
        << field;
  }
  // The total of two warnings confirms there is no warning beyond the one per field.
  EXPECT_EQ(FactoryHarness::Logged({config->Name, warning}), 2u);
  FactoryHarness::StopAndDrain(*device);
}

}  // namespace
}  // namespace zendor::device
