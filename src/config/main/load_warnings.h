#pragma once

#include <map>
#include <string>
#include <string_view>

#include "config/device_entry.h"
#include "config/main/main_config.h"
#include "config/scan/configs.h"

// Mistakes that leave the configuration loadable but not doing what was
// meant, each warned of with its place.
namespace zendor::config {

// A device whose `group` names no shared group of the main file.
void WarnUnknownGroup(const DeviceEntry& entry, const std::map<std::string, Settings>& shared);

// The same for a device named elsewhere (a control request), its group
// written at place.
void WarnUnknownGroup(std::string_view device, std::string_view group, std::string_view place,
                      const std::map<std::string, Settings>& shared);

// A discovery cluster whose `group`, written at place, names no shared group.
void WarnUnknownGroup(const Cluster& cluster, std::string_view place,
                      const std::map<std::string, Settings>& shared);

// Reports documents that no profile names, and reports of one name in two
// documents that one profile names.
void WarnStrayReports(const Configs& configs);

// Combine entries of one report whose index names differ only in letter
// case: their tables pair by position, not by index.
void WarnIndexNamesApartByCase(const Configs& configs);

// gNMI sources in mode SAMPLE without a sample interval, whose subscription
// fails.
void WarnSampleWithoutInterval(const Configs& configs);

}  // namespace zendor::config
