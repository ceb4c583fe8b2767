/*
 * Declares the two bundle-check failure counters under the "global" namespace. They are registered
 * through NewLabeledSet with an empty label map, which gives one series each:
 * global_device_profile_version_check_failures and global_device_profile_bundle_fetch_failures.
 */
#include "metrics/device_profile_metrics.h"

#include "metrics/new_set.h"

namespace zendor::metrics {

const kit::metrics::SetDeclaration<DeviceProfileMetrics>& DeviceProfileMetrics::Declaration() {
  static const kit::metrics::SetDeclaration<DeviceProfileMetrics> declaration{
      "zendor::metrics::DeviceProfileMetrics",
      {{"DeviceProfileVersionCheckFailures",
        &DeviceProfileMetrics::DeviceProfileVersionCheckFailures,
        {.namespace_name = "global"}},
       {"DeviceProfileBundleFetchFailures",
        &DeviceProfileMetrics::DeviceProfileBundleFetchFailures,
        {.namespace_name = "global"}}}};
  return declaration;
}

kit::errors::Result<std::shared_ptr<DeviceProfileMetrics>> InitDeviceProfileMetrics(
    const kit::metrics::Manager& manager) {
  return NewLabeledSet<DeviceProfileMetrics>(manager, {});
}

}  // namespace zendor::metrics
