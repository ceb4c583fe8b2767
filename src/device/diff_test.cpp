/*
 * Checks Diff against a table of edits to one base configuration, counting report updates and
 * other changes. It then checks that a changed secret is masked in both the change log and the
 * logged diff. Last, it checks that CompareSources lists created parts with their values in a
 * fixed order.
 */
#include "device/diff.h"

#include <gtest/gtest.h>

#include "config/source.h"
#include "logger/testing/capture_writer.h"

namespace zendor::device {
namespace {

using namespace std::chrono_literals;

// Base has cpu disabled and memory carrying a change that enables load; each case compares an
// edited fresh copy against a separate one.
std::shared_ptr<config::Device> Base() {
  auto device = std::make_shared<config::Device>();
  device->Name = "r1";
  device->Host = "10.0.0.1";
  device->Config.Snmp.emplace();
  device->Config.Snmp->Community = kit::secret::Secret("old-community");
  device->Override.Template = "core";
  device->Override.Reports["cpu"].Enable = false;
  config::Change change;
  change.Metrics["load"] = {config::Enabled::True};
  device->Override.Reports["memory"].Change = change;
  return device;
}

// Renders each update as action and name, plus " +change" when it carries a change block, for
// example "update memory +change".
std::vector<std::string> Actions(const Changes& changes) {
  std::vector<std::string> actions;
  for (const auto& update : changes.ReportUpdates) {
    actions.push_back(update.Action + " " + update.Name + (update.Change ? " +change" : ""));
  }
  return actions;
}

TEST(DiffTest, ReportUpdatesAndOtherChanges) {
  struct Case {
    std::string name;
    std::function<void(config::Device&)> edit;
    std::vector<std::string> actions;
    std::size_t others;
  };
  // Template, polling, host, device id and settings edits each add one other change. Removing a
  // customisation yields an enable or a change-less update for that report.
  const std::vector<Case> cases = {
      {"identical", [](config::Device&) {}, {}, 0},
      {"enable a disabled report", [](config::Device& d) { d.Override.Reports["cpu"].Enable = true; },
       {"enable cpu"}, 0},
      {"disable a report", [](config::Device& d) { d.Override.Reports["disk"].Enable = false; },
       {"disable disk"}, 0},
      {"remove a customisation with enable", [](config::Device& d) { d.Override.Reports.erase("cpu"); },
       {"enable cpu"}, 0},
      {"remove a customisation with change",
       [](config::Device& d) { d.Override.Reports.erase("memory"); }, {"update memory"}, 0},
      {"one metric switch and the template",
       [](config::Device& d) {
         d.Override.Reports["memory"].Change->Metrics["load"].Enabled = config::Enabled::False;
         d.Override.Template = "edge";
       },
       {"update memory +change"}, 1},
      {"polling override",
       [](config::Device& d) {
         d.Override.Polling.SNMP.emplace();
         d.Override.Polling.SNMP->Retries = 3;
       },
       {}, 1},
      {"host", [](config::Device& d) { d.Host = "10.0.0.2"; }, {}, 1},
      {"device id", [](config::Device& d) { d.DeviceId = "30000"; }, {}, 1},
      {"device id and a report",
       [](config::Device& d) {
         d.DeviceId = "30000";
         d.Override.Reports["disk"].Enable = false;
       },
       {"disable disk"}, 1},
      {"settings block", [](config::Device& d) { d.Config.Snmp->Retries = 4; }, {}, 1},
  };
  const auto older = Base();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto newer = Base();
    c.edit(*newer);
    Changes changes = Diff(*older, newer, logger::Logger());
    EXPECT_EQ(Actions(changes), c.actions);
    EXPECT_EQ(changes.OtherChanges.size(), c.others);
    EXPECT_EQ(changes.IsSolelyReportUpdate(), !c.actions.empty() && c.others == 0);
    // Diff hands back the very pointer it was given as the newer configuration.
    EXPECT_EQ(changes.Config, newer);
  }
}

TEST(DiffTest, ChangedSecretIsDetectedButNeverLogged) {
  auto log = std::make_shared<logger::CaptureWriter>();
  auto older = Base();
  auto newer = Base();
  newer->Config.Snmp->Community = kit::secret::Secret("new-community");
  Changes changes = Diff(*older, newer, logger::Logger::New(log));
  ASSERT_EQ(changes.OtherChanges.size(), 1u);
  // Both sides are masked, so the entry records a changed secret without either value.
  EXPECT_EQ(changes.OtherChanges[0],
            (ChangeLogEntry{"update", {"config", "snmp", "community"}, "********", "********"}));
  const std::string line = log->Only()["difflog"];
  // find equals rfind only when the key appears at most once in the logged diff.
  EXPECT_EQ(line.find("community\""), line.rfind("community\""));
  EXPECT_EQ(line.find("old-community"), std::string::npos) << line;
  EXPECT_EQ(line.find("new-community"), std::string::npos) << line;
}

TEST(ChangeLogTest, AbsentPartsListTheirValues) {
  config::Source older;
  older.Name = "if";
  config::Source newer = older;
  newer.Interval = {30s, true};
  newer.Join.IndexFilter = std::vector<std::string>{};
  newer.Join.Group["meta"] = {"1.3.6.1.2.1.2.2.1.2"};
  // A created part has no From value, and an empty list is still listed as "[]" rather than
  // skipped.
  EXPECT_EQ(CompareSources(older, newer),
            (ChangeLog{{"update", {"Interval", "Period"}, "0s", "30s"},
                       {"update", {"Interval", "Delay"}, "false", "true"},
                       {"create", {"Join", "Group", "meta"}, std::nullopt, "[1.3.6.1.2.1.2.2.1.2]"},
                       {"create", {"Join", "IndexFilter"}, std::nullopt, "[]"}}));
  // Only the first entry is compared; reversing the arguments swaps From and To.
  EXPECT_EQ(ChangeLogText(CompareSources(newer, older)).substr(0, 70),
            R"([{"Type":"update","Path":["Interval","Period"],"From":"30s","To":"0s"})");
}

}  // namespace
}  // namespace zendor::device
