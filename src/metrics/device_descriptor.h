#pragma once

#include <string>
#include <string_view>

#include "kit/metrics/labels.h"

namespace zendor::metrics {

// A device as its metrics name it.
struct DeviceDescriptor {
  std::string Name;
  std::string Host;
  std::string DeviceId;

  // {address: Host, device: Name, device_id: DeviceId, bundle_version}: the
  // labels of every per-device set.
  kit::metrics::Labels Labels(std::string_view bundle_version) const;
};

// The labels of a device's gNMI set: those of DeviceDescriptor::Labels.
kit::metrics::Labels NewGnmiDeviceLabels(const DeviceDescriptor& device,
                                         std::string_view bundle_version);

}  // namespace zendor::metrics
