/*
 * Builds a device's metric labels from its three fields plus the bundle version. The gNMI label
 * helper returns exactly these labels.
 */
#include "metrics/device_descriptor.h"

namespace zendor::metrics {

kit::metrics::Labels DeviceDescriptor::Labels(std::string_view bundle_version) const {
  return {{"address", Host},
          {"device", Name},
          {"device_id", DeviceId},
          {"bundle_version", std::string(bundle_version)}};
}

kit::metrics::Labels NewGnmiDeviceLabels(const DeviceDescriptor& device,
                                         std::string_view bundle_version) {
  return device.Labels(bundle_version);
}

}  // namespace zendor::metrics
