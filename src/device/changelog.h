#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zendor::config {
struct Device;
struct Source;
}  // namespace zendor::config

namespace zendor::device {

// One difference found by a structural comparison: its kind ("create",
// "update" or "delete"), where it lies (member comparison names and map
// keys, outside in) and the old and new values as text. A created value has
// no old text, a deleted one no new text. Secrets are compared by their
// clear text and written masked, so a changed credential shows as a change
// without leaking.
struct ChangeLogEntry {
  std::string Type;
  std::vector<std::string> Path;
  std::optional<std::string> From;
  std::optional<std::string> To;

  bool operator==(const ChangeLogEntry&) const = default;
};

using ChangeLog = std::vector<ChangeLogEntry>;

// A record or map absent on one side counts as its zero value there, so only
// its non-zero leaves are listed; a leaf that is absent on one side (an
// optional value, a map entry) is listed whatever its value. Lists are
// compared whole. Map entries come in key order.
//
// A configuration device is compared by name, host, group, settings and
// override; its sysObjectID, device id and configured mark are left out.
ChangeLog CompareDevices(const config::Device& older, const config::Device& newer);
// Every member but the join's shared refresh-count map, which all copies of
// a source hold in common.
ChangeLog CompareSources(const config::Source& older, const config::Source& newer);

// The log as a JSON array of {"Type", "Path", "From", "To"} objects, an absent
// value written as null.
std::string ChangeLogText(const ChangeLog& log);

}  // namespace zendor::device
