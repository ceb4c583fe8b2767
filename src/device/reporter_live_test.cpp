#include <signal.h>

#include <gtest/gtest.h>

#include "backends/testing/factory_fixture.h"
#include "snmp/snmprec/testing/snmpsim_peer.h"
#include "ticker/randomizer.h"

namespace zendor::device {
namespace {

using namespace backends::testing;

const std::string kUptime = "1.3.6.1.2.1.1.3.0";
const std::string kIfTable = "1.3.6.1.2.1.2.2";
// Neither is served by the agent.
const std::string kLackedScalar = "1.3.6.1.2.1.1.99.0";
const std::string kLackedColumn = "1.3.6.1.2.1.2.2.1.99";

std::shared_ptr<config::Source> Source(std::string name, std::string kind, std::string oid,
                                       std::vector<std::string> list = {}, bool delayed = false) {
  auto source = std::make_shared<config::Source>();
  source->Name = std::move(name);
  source->Kind = std::move(kind);
  source->OID = std::move(oid);
  source->List = std::move(list);
  source->Interval = {60s, delayed};
  source->Origin = "sources.yml";
  return source;
}

// Always draws the same start delay.
class FixedRandomizer : public ticker::Randomizer {
 public:
  explicit FixedRandomizer(std::chrono::nanoseconds d) : d_(d) {}
  std::int64_t Int63n(std::int64_t) override { return d_.count(); }

 private:
  std::chrono::nanoseconds d_;
};

// snmpd on loopback and a device of it whose profile runs the given reports;
// the sources poll the uptime, the lacked scalar and three columns of
// ifTable, one of them lacked. A source delay is a start delay of its own
// for each source.
struct LiveDevice {
  explicit LiveDevice(const std::vector<std::shared_ptr<const config::Report>>& reports,
                      std::chrono::nanoseconds sourceDelay = {}) {
    config::ReportGroups groups;
    for (const auto& report : reports) groups["live-reports"].push_back(report);
    const bool delayed = sourceDelay > std::chrono::nanoseconds::zero();
    const config::SourceGroups sources = {
        {"core",
         {Source("uptime", "scalar", kUptime, {}, delayed),
          Source("lacked", "scalar", kLackedScalar, {}, delayed),
          Source("if", "table", kIfTable,
                 {"1.3.6.1.2.1.2.2.1.2", "1.3.6.1.2.1.2.2.1.10", kLackedColumn}, delayed)}}};
    if (delayed) {
      harness.intervals_ =
          ticker::NewIntervalFactory(std::make_shared<FixedRandomizer>(sourceDelay));
    }
    harness.profiles_ = config::NewProfiles(
        {{"net-snmp", MakeProfile("net-snmp", "{sysobjectid: ['1.3.6.1.4.1.8072.*']}",
                                  {"live-reports"})}},
        groups, {}, sources);
    harness.dependencies_.Sources = config::NewSources(sources);
    config = FactoryHarness::Config(true, agent.Port());
    device = harness.Start(config, nullptr);
  }
  ~LiveDevice() {
    ::kill(agent.Pid(), SIGCONT);
    FactoryHarness::StopAndDrain(*device);
  }

  snmp::snmprec::testing::SnmpdPeer agent;
  FactoryHarness harness;
  std::shared_ptr<config::Device> config;
  std::shared_ptr<Device> device;
};

std::shared_ptr<const config::Report> Report(const std::string& name, const std::string& body) {
  return MakeReport(name, "interval: {period: 1s, delay: false}\n" + body);
}

const record::Field* FieldOf(const record::Record& record, const std::string& label) {
  for (const auto& field : record.Fields) {
    if (field.Label == label) return &field;
  }
  return nullptr;
}

// Each record's metric fields were collected for its run: within a tenth of
// the period before the record's time.
void ExpectValuesOfTheirRun(const std::vector<record::Record>& records, std::size_t from) {
  for (std::size_t i = from; i < records.size(); ++i) {
    for (const record::Field& field : records[i].Fields) {
      if (!field.Metric) continue;
      EXPECT_LT(std::chrono::abs(records[i].Time - field.Time), 100ms)
          << "record " << i << " field " << field.Label;
    }
  }
}

// Every record carries the uptime, each collected after the previous one and
// with a larger value: no sample is exported twice. Two polls within one
// hundredth of a second (the agent's resolution; the tightened period
// re-polls at once at start) may read the same uptime.
void ExpectFreshSamples(const std::vector<record::Record>& records) {
  for (std::size_t i = 1; i < records.size(); ++i) {
    const record::Field* before = FieldOf(records[i - 1], "uptime");
    const record::Field* now = FieldOf(records[i], "uptime");
    ASSERT_TRUE(before != nullptr && now != nullptr) << "record " << i;
    EXPECT_GT(now->Time, before->Time) << "record " << i;
    if (now->Time - before->Time < 10ms) continue;
    EXPECT_GT(std::get<std::uint64_t>(now->Value), std::get<std::uint64_t>(before->Value))
        << "record " << i;
    EXPECT_GT(records[i].Time, records[i - 1].Time) << "record " << i;
  }
}

TEST(ReporterLiveTest, ConsecutiveRecordsNeverRepeatASample) {
  LiveDevice live({Report("uptime", "fields:\n  uptime: !snmp {value: " + kUptime +
                                        ", metric: true}\n")});
  auto records = live.harness.AwaitRecords(*live.config, "uptime", 6);
  ExpectFreshSamples(records);
}

// While the agent is stopped no poll succeeds: the runs export nothing, and
// the first records after it continues hold values polled after it did.
TEST(ReporterLiveTest, NothingStaleIsExportedAcrossASilentAgent) {
  LiveDevice live({Report("uptime", "fields:\n  uptime: !snmp {value: " + kUptime +
                                        ", metric: true}\n")});
  live.harness.AwaitRecords(*live.config, "uptime", 2);
  ASSERT_EQ(::kill(live.agent.Pid(), SIGSTOP), 0);
  const auto stopped = std::chrono::system_clock::now();
  // A second's poll times out after a second; the runs in the meantime find
  // nothing new.
  runtime::WaitFor("runs to find no poll of theirs", [&] {
    return FactoryHarness::Logged({live.config->Name, "no poll of this run"}) >= 3;
  });
  const auto continued = std::chrono::system_clock::now();
  const auto during = live.harness.AwaitRecords(*live.config, "uptime", 0);
  ASSERT_EQ(::kill(live.agent.Pid(), SIGCONT), 0);
  for (const auto& record : during) {
    EXPECT_LT(FieldOf(record, "uptime")->Time, stopped + 1s) << "a sample of the silence";
  }
  auto records = live.harness.AwaitRecords(*live.config, "uptime", during.size() + 5);
  ExpectFreshSamples(records);
  for (std::size_t i = during.size(); i < records.size(); ++i) {
    EXPECT_GT(FieldOf(records[i], "uptime")->Time, continued) << "record " << i;
  }
  // The polls that the silence put out of step are back in step with the runs.
  ExpectValuesOfTheirRun(records, during.size());
}

// Sources with a start delay of their own poll out of step with the report at
// first; the runs bring them in step and export the values of their own polls.
TEST(ReporterLiveTest, SourcesWithAStartDelayOfTheirOwnPollForEachRun) {
  const std::string columns = "fields:\n  in: !snmp {table: " + kIfTable +
                              ", value: 1.3.6.1.2.1.2.2.1.10, metric: true}\n";
  LiveDevice live({Report("uptime", "fields:\n  uptime: !snmp {value: " + kUptime +
                                        ", metric: true}\n"),
                   Report("columns", columns)},
                  600ms);
  auto records = live.harness.AwaitRecords(*live.config, "uptime", 5);
  ExpectFreshSamples(records);
  ExpectValuesOfTheirRun(records, 0);
  ExpectValuesOfTheirRun(live.harness.AwaitRecords(*live.config, "columns", 8), 0);
}

// A scalar and a table column the agent lacks leave their fields out, with
// and without a script, and are named once in a warning.
TEST(ReporterLiveTest, LackedValuesLeaveOnlyTheirFieldsOut) {
  const std::string fields = "fields:\n  uptime: !snmp {value: " + kUptime +
                             ", metric: true}\n  lacked: !snmp {value: " + kLackedScalar +
                             ", metric: true}\n";
  const std::string columns = "fields:\n  descr: !snmp {table: " + kIfTable +
                              ", value: 1.3.6.1.2.1.2.2.1.2}\n  in: !snmp {table: " + kIfTable +
                              ", value: 1.3.6.1.2.1.2.2.1.10, metric: true}\n  lacked: !snmp {table: " +
                              kIfTable + ", value: " + kLackedColumn + ", metric: true}\n";
  const std::string script = "script: !starlark |\n  def process(r, idx):\n    r.append('seen', 'lacked' in r)\n";
  LiveDevice live({Report("plain", fields), Report("scripted", fields + script),
                   Report("columns", columns)});
  for (const std::string name : {"plain", "scripted", "columns"}) {
    SCOPED_TRACE(name);
    auto records = live.harness.AwaitRecords(*live.config, name, 3);
    for (const auto& record : records) {
      EXPECT_EQ(FieldOf(record, "lacked"), nullptr);
      EXPECT_NE(FieldOf(record, name == "columns" ? "in" : "uptime"), nullptr);
      if (name == "scripted") {
        EXPECT_EQ(std::get<bool>(FieldOf(record, "seen")->Value), false);
      }
    }
  }
  for (const auto& [report, oid] : {std::pair{"plain", kLackedScalar},
                                    std::pair{"scripted", kLackedScalar},
                                    std::pair{"columns", kLackedColumn}}) {
    EXPECT_EQ(FactoryHarness::Logged({live.config->Name, "device lacks the value of a field",
                                      std::string("\"report\":\"") + report + "\"", oid}),
              1u)
        << report;
  }
}

}  // namespace
}  // namespace zendor::device
