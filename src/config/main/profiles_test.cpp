/*
 * Tests profile selection, report preparation, the generated source map and the source registry,
 * all built from a scan of the bundle fixture with the test profiles directory scanned after it.
 * Before each test the fixture sets SITE1_COMMUNITY, builds a default Config and scans both
 * directories; after that the tests only read config_. Select takes a sysObjectID, a sysDescr and
 * a feature set, and returns the chosen profiles together with their prepared reports and sources.
 * The tests check which profiles replace others, where included fields and combine entries land,
 * which report objects are shared and which sets a clone owns, and how OIDs resolve to sources.
 */
#include "config/profiles.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "config/main/main_config.h"
#include "lib/kit/env/env.h"

namespace zendor::config {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;
namespace feature = feature;

// Root of the test data; its "profiles" directory is scanned after the bundle and is the second
// directory the fixture describes.
const fs::path kTestdata = fs::path(CONFIG_TESTDATA_DIR);
// The scanner's bundle fixture.
const fs::path kBundle = fs::path(CONFIG_BUNDLE_DIR);

// The bundle fixture with a second directory of profiles over it.
class ProfilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // kit::env::Set returns an error that is false on success. The variable must be set before
    // Scan so the scanned documents see it.
    ASSERT_FALSE(kit::env::Set("SITE1_COMMUNITY", "secret"));
    config_ = std::make_unique<Config>(NewDefaultConfig());
    // The bundle directory comes first in the scan list and the test profiles second. A failed
    // scan stops SetUp, so no test runs on a half-loaded Config.
    auto err = config_->Scan(
        {(kBundle / "config").string(), (kTestdata / "profiles").string()});
    ASSERT_FALSE(err) << err.Message();
  }

  // Builds a feature::Set from a brace list so each case can state its features inline.
  static feature::Set Features(std::initializer_list<feature::Feature> features) {
    feature::Set set;
    for (const auto& f : features) set.Add(f);
    return set;
  }

  // Sorts the names, so the checks do not depend on the order in which Select returns profiles.
  static std::vector<std::string> Names(const std::vector<std::shared_ptr<const Profile>>& list) {
    std::vector<std::string> names;
    for (const auto& profile : list) names.push_back(profile->Metadata.Name);
    std::sort(names.begin(), names.end());
    return names;
  }

  static std::shared_ptr<const Report> Find(
      const std::vector<std::shared_ptr<const Report>>& reports, const std::string& name) {
    auto found = std::find_if(reports.begin(), reports.end(),
                              [&](const auto& r) { return r->Name == name; });
    // A missing name is recorded as a failure, and an empty Report is returned instead of null.
    // Callers that dereference the result stay defined, and the test goes on to report its other
    // checks.
    EXPECT_NE(found, reports.end()) << name;
    return found == reports.end() ? std::make_shared<const Report>() : *found;
  }

  // Keeps the fields in their stored order, because the tests check where included fields are
  // placed.
  static std::vector<std::string> Labels(const Report& report) {
    std::vector<std::string> labels;
    for (const auto& field : report.Fields.Items) labels.push_back(field->Label);
    return labels;
  }

  std::unique_ptr<Config> config_;
};

// Every problem Validate finds is joined into the failure message, so one run shows all of them.
// The fixture must yield two devices and two library entries.
TEST_F(ProfilesTest, FixtureIsValid) {
  auto problems = config_->Validate();
  std::vector<std::string> texts;
  for (const auto& problem : problems) texts.push_back(problem.Message());
  EXPECT_TRUE(problems.empty()) << fmt::format("{}", fmt::join(texts, "\n"));
  EXPECT_EQ(config_->Devices.size(), 2u);
  EXPECT_EQ(config_->Library.size(), 2u);
}

TEST_F(ProfilesTest, SelectMatchesAndReplaces) {
  const std::string cisco = "1.3.6.1.4.1.9.1.1045";
  const std::string ios = "Cisco IOS Software, Version 15.2";
  struct Case {
    std::string oid, sysdescr;
    feature::Set features;
    std::vector<std::string> selected;
  };
  // The third and fourth cases differ only in SNMP. edge is chosen only when SNMP is in the set,
  // and core is chosen for neither, because their OID differs from the first two cases. The second
  // case passes a shorter OID and Ping alone, and gets core only.
  const std::vector<Case> cases = {
      // core replaces legacy-core; edge matches by sysDescr and feature.
      {cisco, ios, Features({feature::SNMP}), {"core", "edge"}},
      {"1.3.6.1.4.1.9", "", Features({feature::Ping}), {"core"}},
      {"1.3.6.1.4.1.99", ios, Features({feature::Ping, feature::GNMI}), {}},
      {"1.3.6.1.4.1.99", ios, Features({feature::SNMP, feature::GNMI}), {"edge"}},
  };
  for (const auto& c : cases) {
    auto selected = config_->Profiles.Select(c.oid, c.sysdescr, c.features);
    // An ASSERT rather than an EXPECT, because the next line dereferences the result.
    ASSERT_TRUE(selected) << selected.error().Message();
    EXPECT_EQ(Names(selected->ProfileList()), c.selected) << c.oid << " " << c.sysdescr;
  }
}

// Reports are gathered across all selected profiles: core and edge together yield five distinct
// report names.
TEST_F(ProfilesTest, PreparedReportsCarryIncludesAndCombine) {
  auto selected =
      config_->Profiles.Select("1.3.6.1.4.1.9.1.1045", "IOS", Features({feature::SNMP}));
  ASSERT_TRUE(selected);
  auto reports = selected->Reports();
  std::vector<std::string> names;
  for (const auto& report : reports) names.push_back(report->Name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names,
            (std::vector<std::string>{"interfaces", "memory", "memory-fast", "ports", "system"}));

  // Profile include in front, the report's appending include behind.
  const Report& memory = *Find(reports, "memory");
  EXPECT_EQ(Labels(memory), (std::vector<std::string>{"address", "used", "uptime"}));
  ASSERT_EQ(memory.Combine.Items.size(), 1u);
  EXPECT_EQ(memory.Combine.Items[0]->Name, "$table0");
  EXPECT_EQ(memory.Combine.Items[0]->Table, "1.3.6.1.4.1.9.9.48.1.1");
  EXPECT_EQ(memory.Combine.Items[0]->Index, "$index0");
  // Both profile and report name the appending include: it is applied twice.
  const Report& interfaces = *Find(reports, "interfaces");
  EXPECT_EQ(Labels(interfaces), (std::vector<std::string>{"ifInOctets", "ifOperStatus",
                                                          "ifInErrors", "hostname", "hostname"}));
  ASSERT_EQ(interfaces.Combine.Items.size(), 1u);
  EXPECT_EQ(interfaces.Combine.Items[0]->Name, "ifx");
  EXPECT_TRUE(Find(reports, "system")->Combine.Items.empty());

  // Every selection shares the prepared reports; a clone's metric set is
  // its own.
  auto again = config_->Profiles.Select("1.3.6.1.4.1.9.1.1045", "IOS", Features({feature::SNMP}));
  ASSERT_TRUE(again);
  // Pointer equality proves that the second Select hands back the same Report object, not a copy
  // of it.
  EXPECT_EQ(Find(again->Reports(), "memory").get(), &memory);
  // Each Clone copies the disabled-metric set as it stands at that moment. second therefore starts
  // with "used", and later additions to second reach neither clone nor the shared memory report.
  Report clone = memory.Clone();
  clone.DisabledMetrics->Add("used");
  Report second = clone.Clone();
  EXPECT_TRUE(second.DisabledMetrics->Contains("used"));
  second.DisabledMetrics->Add("free");
  EXPECT_FALSE(clone.DisabledMetrics->Contains("free"));
  EXPECT_FALSE(memory.DisabledMetrics->Contains("used"));

  // One entry per distinct dependency, sorted; the script's calls with one
  // string literal only.
  std::vector<std::string> dependencies;
  // Each entry is formatted as OID|Path|Metric. The uptime OID appears twice because the two
  // entries differ in the Metric flag. The gNMI path entry has an empty OID, so it sorts first.
  for (const auto& d : memory.Dependencies()) {
    dependencies.push_back(fmt::format("{}|{}|{}", d.OID, d.Path, d.Metric));
  }
  EXPECT_EQ(dependencies, (std::vector<std::string>{
                              "|/interfaces/interface/state/counters|false",
                              "1.3.6.1.2.1.1.3.0||false",
                              "1.3.6.1.2.1.1.3.0||true",
                              "1.3.6.1.4.1.9.9.48.1.1||true",
                          }));
  // The selection's sources mix named sources with ones generated for uncovered OIDs; the
  // generated ones are named by their OID.
  std::vector<std::string> sources;
  for (const auto& source : selected->Sources()) sources.push_back(source->Name);
  std::sort(sources.begin(), sources.end());
  EXPECT_EQ(sources,
            (std::vector<std::string>{"1.3.6.1.2.1.1.3.0", "1.3.6.1.4.1.9.9.48.1.1", "if-table",
                                      "ifx", "sysname", "system", "telemetry"}));
}

TEST_F(ProfilesTest, GeneratedSourcesAndRegistry) {
  const SourceMap& map = config_->SourceMap;
  // Two reports on one uncovered table: the shorter period, no delay, both
  // columns in visiting order.
  auto memory = map.SnmpTables.at("1.3.6.1.4.1.9.9.48.1.1");
  EXPECT_EQ(memory->Name, "1.3.6.1.4.1.9.9.48.1.1");
  EXPECT_EQ(memory->Origin, "edge (auto-generated)");
  EXPECT_EQ(memory->Interval, (Interval{seconds(30), false}));
  EXPECT_EQ(memory->List,
            (std::vector<std::string>{"1.3.6.1.4.1.9.9.48.1.1.1.5", "1.3.6.1.4.1.9.9.48.1.1.1.6"}));
  // A scalar below a group source gets its own; a covered table none.
  auto uptime = map.SnmpValues.at("1.3.6.1.2.1.1.3.0");
  EXPECT_EQ(uptime->Interval, (Interval{seconds(60), true}));
  EXPECT_EQ(map.SnmpTables.at("1.3.6.1.2.1.31.1.1")->Name, "ifx");
  // Six sources in all across the three maps: the checks above account for some of them, and the
  // rest come from the fixture.
  EXPECT_EQ(map.SnmpTables.size() + map.SnmpGroups.size() + map.SnmpValues.size(), 6u);

  Sources& registry = config_->Sources;
  auto telemetry = registry.FindGnmi("telemetry");
  ASSERT_TRUE(telemetry);
  // Sorted because the registry does not fix the order in which it records report names.
  std::sort(telemetry->Reports.begin(), telemetry->Reports.end());
  EXPECT_EQ(telemetry->Reports, (std::vector<std::string>{"interfaces", "memory"}));

  // Find maps an instance OID below a column to the table source that covers it. An OID above the
  // table, or an empty string, finds nothing.
  EXPECT_EQ(registry.Find("1.3.6.1.2.1.2.2.1.10.3")->Name, "if-table");
  EXPECT_FALSE(registry.Find("1.3.6.1.2.1.2"));
  EXPECT_FALSE(registry.Find(""));

  // Update on a clone replaces the source of one column only. An instance under that column sees
  // the 5s period, while the sibling column and the original registry keep 30s.
  Sources clone = registry.Clone();
  Source column = *clone.Find("1.3.6.1.2.1.2.2.1.10");
  column.Interval.Period = seconds(5);
  clone.Update("1.3.6.1.2.1.2.2.1.10", column);
  EXPECT_EQ(clone.Find("1.3.6.1.2.1.2.2.1.10.7")->Interval.Period, seconds(5));
  EXPECT_EQ(clone.Find("1.3.6.1.2.1.2.2.1.8")->Interval.Period, seconds(30));
  EXPECT_EQ(registry.Find("1.3.6.1.2.1.2.2.1.10")->Interval.Period, seconds(30));
  // Join refresh counts are one map for every copy.
  clone.Find("1.3.6.1.2.1.31.1.1")->Join.Refresh.Group->Store("meta", int64_t{3});
  EXPECT_EQ(registry.Find("1.3.6.1.2.1.31.1.1")->Join.Refresh.Group->Load("meta"),
            YamlValue(int64_t{3}));

  // InspectGnmiPaths returns one string map per gNMI path of each source the predicate accepts.
  // Durations are printed in forms such as 1m0s and 10s, and the origin is the document the source
  // came from.
  auto paths = registry.InspectGnmiPaths([](const Source& s) { return s.Name == "telemetry"; });
  ASSERT_EQ(paths.size(), 1u);
  EXPECT_EQ(paths[0],
            (std::map<std::string, std::string>{{"path", "/interfaces/interface/state/counters"},
                                                {"mode", "SAMPLE"},
                                                {"origin", "sources/core.yml"},
                                                {"heartbeat", "1m0s"},
                                                {"sample_interval", "10s"},
                                                {"suppress_redundant", "true"}}));
  // A predicate that rejects every source yields an empty list.
  EXPECT_TRUE(registry.InspectGnmiPaths([](const Source&) { return false; }).empty());
}

}  // namespace
}  // namespace zendor::config
