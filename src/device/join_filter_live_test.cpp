#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "backends/testing/factory_fixture.h"
#include "snmp/snmprec/testing/snmpsim_peer.h"

namespace zendor::device {
namespace {

using namespace backends::testing;
using runtime::Await;

const std::string kJoinedTable = "1.3.6.1.2.1.2.2";
const std::string kJoinIndex = "1.3.6.1.2.1.2.2.1.1";
const std::string kJoinedDescr = "1.3.6.1.2.1.2.2.1.2";
const std::string kJoinedInOctets = "1.3.6.1.2.1.2.2.1.10";
const std::string kNamesTable = "1.3.6.1.2.1.31.1.1";
const std::string kNames = "1.3.6.1.2.1.31.1.1.1.1";

using Rows = std::set<std::string>;
using Filter = std::optional<std::vector<std::string>>;

// snmpd on loopback and a device of it whose report "ifaces" reads ifTable,
// joined over ifIndex, every second; the device override filters that index.
// With names, the report reads ifXTable's ifName too, with no `combine`: the
// two tables pair by position. The profile names no sources document: every
// document's sources poll for it all the same.
class JoinedInterfaces {
 public:
  explicit JoinedInterfaces(const Filter& filter, bool names = false) {
    auto source = std::make_shared<config::Source>();
    source->Name = "if";
    source->Kind = "table";
    source->OID = kJoinedTable;
    source->Interval = {60s, false};
    source->Origin = "sources.yml";
    source->Join.Index = kJoinIndex;
    source->Join.Group = {{"ifaces", {kJoinedDescr, kJoinedInOctets}}};
    source->Join.Refresh.Group->Store("ifaces", std::int64_t{1});
    auto names_source = std::make_shared<config::Source>();
    names_source->Name = "ifx";
    names_source->Kind = "table";
    names_source->OID = kNamesTable;
    names_source->Interval = {60s, false};
    names_source->Origin = "sources.yml";
    // The profile names "core" alone.
    const config::SourceGroups sources = {{"core", {}}, {"joins", {source, names_source}}};
    std::string fields = "  descr: !snmp {table: " + kJoinedTable + ", value: " + kJoinedDescr +
                         "}\n  in: !snmp {table: " + kJoinedTable + ", value: " +
                         kJoinedInOctets + ", metric: true}\n";
    if (names) fields += "  name: !snmp {table: " + kNamesTable + ", value: " + kNames + "}\n";
    auto report =
        MakeReport("ifaces", "interval: {period: 1s, delay: false}\nfields:\n" + fields);
    harness_.profiles_ = config::NewProfiles(
        {{"net-snmp", MakeProfile("net-snmp", "{sysobjectid: ['1.3.6.1.4.1.8072.*']}",
                                  {"live-reports"})}},
        {{"live-reports", {report}}}, {}, sources);
    harness_.dependencies_.Sources = config::NewSources(sources);
    config_ = FactoryHarness::Config(true, agent_.Port());
    config_->Override = Overridden(filter);
    device_ = harness_.Start(config_, nullptr);
  }
  ~JoinedInterfaces() {
    if (device_) FactoryHarness::StopAndDrain(*device_);
  }

  // ifDescr of every row of the agent, by row index.
  std::map<std::string, std::string> AgentRows() const {
    std::map<std::string, std::string> rows;
    const std::string prefix = "." + kJoinedDescr + ".";
    for (const std::string& line :
         agent_.Tool("snmpwalk -v2c -c public -On -Oq 127.0.0.1:" +
                     std::to_string(agent_.Port()) + " " + kJoinedDescr)) {
      const auto space = line.find(' ');
      if (!line.starts_with(prefix) || space == std::string::npos) continue;
      std::string descr = line.substr(space + 1);
      if (descr.size() >= 2 && descr.front() == '"') descr = descr.substr(1, descr.size() - 2);
      rows[line.substr(prefix.size(), space - prefix.size())] = descr;
    }
    return rows;
  }

  // Entries of the process log about this device that hold text.
  std::size_t Logged(const std::string& text) const {
    return FactoryHarness::Logged({"device " + config_->Name + ": ", text});
  }

  // Changes the override's filter on the running device as a device update
  // or a reload does; none leaves the report's change without one.
  void SetFilter(const Filter& filter) { SetOverride(Overridden(filter)); }

  // Takes the report out of the override, its change and filter with it.
  void ClearOverride() { SetOverride(config::Override{}); }

  // The descriptions each run exported, in the order of the runs.
  std::vector<Rows> Runs() const {
    std::map<std::chrono::system_clock::time_point, Rows> runs;
    for (const auto& record : harness_.AwaitRecords(*config_, "ifaces", 0)) {
      Rows& run = runs[record.Time];
      for (const auto& field : record.Fields) {
        if (field.Label == "descr") run.insert(std::get<std::string>(field.Value));
      }
    }
    std::vector<Rows> ordered;
    for (auto& [time, run] : runs) ordered.push_back(std::move(run));
    return ordered;
  }

  // Waits for a run since the latest override change that exports exactly
  // want and two runs after it; the runs from that one on.
  std::vector<Rows> AwaitSteadyRuns(const Rows& want) const {
    std::size_t from = 0;
    runtime::WaitFor("a run of the wanted rows", [&] {
      const auto runs = Runs();
      for (from = changed_at_; from < runs.size() && runs[from] != want; ++from) {
      }
      return from < runs.size();
    });
    runtime::WaitFor("two more runs", [&] { return Runs().size() >= from + 3; });
    const auto runs = Runs();
    return {runs.begin() + static_cast<std::ptrdiff_t>(from), runs.end()};
  }

  // The rows of ifDescr in the report's polled values, as inspect lists them.
  Rows PolledRows() const {
    const auto inspect = Await(device_->Inspection().Inspect(true), "the inspection");
    const std::string prefix = kJoinedDescr + ".";
    Rows rows;
    for (const auto& report : inspect["reports"]) {
      if (report["type"] != "active-report") continue;
      for (const auto& [time, lines] : report["values"].items()) {
        for (const std::string line : lines) {
          if (line.starts_with(prefix)) {
            rows.insert(line.substr(prefix.size(), line.find('|') - prefix.size()));
          }
        }
      }
    }
    return rows;
  }

 private:
  void SetOverride(config::Override block) {
    changed_at_ = Runs().size();
    auto newer = std::make_shared<config::Device>(*config_);
    newer->Override = std::move(block);
    Await(device_->ApplyReportUpdates(device_->Diff(newer)), "the override to apply");
    config_ = newer;
  }

  static config::Override Overridden(const Filter& filter) {
    config::Override block;
    config::Change& change = block.Reports["ifaces"].Change.emplace();
    if (filter) change.InterfaceFilter[kJoinIndex] = *filter;
    return block;
  }

  snmp::snmprec::testing::SnmpdPeer agent_;
  FactoryHarness harness_;
  std::shared_ptr<config::Device> config_;
  std::shared_ptr<Device> device_;
  // How many runs were made before the latest override change.
  std::size_t changed_at_ = 0;
};

// The agent lists its host's interfaces: a host with loopback alone (a
// container's own network namespace) leaves no second row to filter to.
constexpr std::string_view kLoopbackOnly =
    "the agent's host has no interface but loopback: the filter needs a second row to choose";

Rows Descriptions(const std::map<std::string, std::string>& rows, const Rows& indexes) {
  Rows out;
  for (const std::string& index : indexes) out.insert(rows.at(index));
  return out;
}

// Only the filtered rows are asked for and exported: from the first run of a
// device built with the filter, and after an update changes the filter; an
// update that takes it out, or takes out the report's whole change with it,
// brings every row back.
TEST(JoinFilterLiveTest, TheOverrideFilterFixesTheRowsAskedForAndExported) {
  JoinedInterfaces live(std::vector<std::string>{"1"});
  const auto agent = live.AgentRows();
  ASSERT_TRUE(agent.contains("1")) << "the agent lists no loopback interface";
  if (agent.size() < 2) GTEST_SKIP() << kLoopbackOnly;
  const std::string other = std::next(agent.begin())->first;
  Rows all;
  for (const auto& [index, descr] : agent) all.insert(index);

  live.AwaitSteadyRuns(Descriptions(agent, {"1"}));
  for (const Rows& run : live.Runs()) EXPECT_EQ(run, Descriptions(agent, {"1"}));
  EXPECT_EQ(live.PolledRows(), Rows{"1"});

  live.SetFilter(std::vector<std::string>{other});
  for (const Rows& run : live.AwaitSteadyRuns(Descriptions(agent, {other}))) {
    EXPECT_EQ(run, Descriptions(agent, {other}));
  }
  EXPECT_EQ(live.PolledRows(), Rows{other});

  live.SetFilter(std::nullopt);
  for (const Rows& run : live.AwaitSteadyRuns(Descriptions(agent, all))) {
    EXPECT_EQ(run, Descriptions(agent, all));
  }
  EXPECT_EQ(live.PolledRows(), all);

  live.SetFilter(std::vector<std::string>{other});
  live.AwaitSteadyRuns(Descriptions(agent, {other}));
  live.ClearOverride();
  for (const Rows& run : live.AwaitSteadyRuns(Descriptions(agent, all))) {
    EXPECT_EQ(run, Descriptions(agent, all));
  }
  EXPECT_EQ(live.PolledRows(), all);
}

// The filter is checked against the sources that poll the report, which the
// profile need not name: no "reads no joined table" for a filter that
// applies, and the warning of its table paired by position with ifXTable,
// at start and where an update changes the filter, in the report's words.
TEST(JoinFilterLiveTest, AFilterIsCheckedAgainstTheSourcesThatPollIt) {
  JoinedInterfaces live(std::vector<std::string>{"1"}, true);
  const auto agent = live.AgentRows();
  if (agent.size() < 2) GTEST_SKIP() << kLoopbackOnly;
  const std::string other = std::next(agent.begin())->first;
  live.AwaitSteadyRuns(Descriptions(agent, {"1"}));
  EXPECT_EQ(live.PolledRows(), Rows{"1"});

  const std::string paired =
      "override filter '" + kJoinIndex + "' of report ifaces narrows the rows of table " +
      kJoinedTable + ", which the report pairs by position with table " + kNamesTable +
      " (without `combine` the report reads its first table, " + kJoinedTable +
      ", under an index of its own)";
  EXPECT_EQ(live.Logged(paired), 1u);
  live.SetFilter(std::vector<std::string>{other});
  live.AwaitSteadyRuns(Descriptions(agent, {other}));
  EXPECT_EQ(live.PolledRows(), Rows{other});
  EXPECT_EQ(live.Logged(paired), 2u);
  EXPECT_EQ(live.Logged("reads no joined table"), 0u);
  EXPECT_EQ(live.Logged("$index0"), 0u);
}

}  // namespace
}  // namespace zendor::device
