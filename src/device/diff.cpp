/*
 * Sorts the differences between two device configurations into report updates a running device can
 * take in place and all other changes. An entry whose path is override, reports, a name, then
 * change or enable becomes a ReportUpdate built from the newer configuration; anything else goes
 * to OtherChanges.
 */
#include "device/diff.h"

namespace zendor::device {

namespace {

const config::Custom* Customisation(const config::Device& device, const std::string& report) {
  auto found = device.Override.Reports.find(report);
  return found == device.Override.Reports.end() ? nullptr : &found->second;
}

}  // namespace

Changes Diff(const config::Device& older, std::shared_ptr<const config::Device> newer,
             const logger::Logger& log) {
  const ChangeLog changelog = CompareDevices(older, *newer);
  log.Info("raw diff", "difflog", ChangeLogText(changelog));
  Changes changes;
  for (const ChangeLogEntry& entry : changelog) {
    const auto& path = entry.Path;
    if (path.size() < 4 || path[0] != "override" || path[1] != "reports" ||
        (path[3] != "change" && path[3] != "enable")) {
      changes.OtherChanges.push_back(entry);
      continue;
    }
    const std::string& report = path[2];
    const config::Custom* custom = Customisation(*newer, report);
    // A removed customisation gives an "update" with no change block.
    if (path[3] == "change") {
      changes.ReportUpdates.push_back(
          {"update", report, custom != nullptr ? custom->Change : std::nullopt});
    } else {
      // A missing customisation counts as enabled, so erasing one that disabled cpu yields "enable
      // cpu".
      const bool disabled = custom != nullptr && custom->Enable == false;
      changes.ReportUpdates.push_back({disabled ? "disable" : "enable", report, std::nullopt});
    }
  }
  changes.Config = std::move(newer);
  return changes;
}

}  // namespace zendor::device
