#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/device.h"
#include "config/device_override.h"
#include "device/changelog.h"
#include "logger/logger.h"

namespace zendor::device {

// What a running device can take over in place for one report.
struct ReportUpdate {
  // "update", "enable" or "disable".
  std::string Action;
  std::string Name;
  // The report's new change block for "update"; none when the newer
  // configuration no longer has one.
  std::optional<config::Change> Change;
};

// The differences between a running device's configuration and a newer one:
// report updates, in change-log order, and every other change, any of which
// makes the device be replaced.
struct Changes {
  std::vector<ReportUpdate> ReportUpdates;
  ChangeLog OtherChanges;
  std::shared_ptr<const config::Device> Config;

  // At least one report update and nothing else.
  bool IsSolelyReportUpdate() const { return !ReportUpdates.empty() && OtherChanges.empty(); }
};

// Compares the two configurations and sorts the differences; logs the whole
// change log at info level as "raw diff".
Changes Diff(const config::Device& older, std::shared_ptr<const config::Device> newer,
             const logger::Logger& log);

}  // namespace zendor::device
