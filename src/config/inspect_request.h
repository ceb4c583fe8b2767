#pragma once

#include <string>
#include <vector>

namespace zendor::config {

// One device to inspect; with its metrics when FetchMetrics.
struct InspectableDevice {
  std::string Device;
  bool FetchMetrics = false;
};

// What an inspection covers: with SystemOnly every device is an empty
// object; otherwise the listed devices, or every device when none is listed.
struct InspectRequest {
  bool SystemOnly = false;
  std::vector<InspectableDevice> Devices;
};

}  // namespace zendor::config
