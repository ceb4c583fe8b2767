#pragma once

#include <memory>

#include "lib/kit/errors/error.h"
#include "kit/metrics/handles.h"
#include "kit/metrics/metric_set.h"

namespace zendor::kit::metrics {
class Manager;
}

namespace zendor::metrics {

// Failures of the background bundle version check and download.
struct DeviceProfileMetrics {
  kit::metrics::Counter DeviceProfileVersionCheckFailures;
  kit::metrics::Counter DeviceProfileBundleFetchFailures;

  static const kit::metrics::SetDeclaration<DeviceProfileMetrics>& Declaration();
};

// Registers the set (labelled form, no labels): one series per member.
kit::errors::Result<std::shared_ptr<DeviceProfileMetrics>> InitDeviceProfileMetrics(
    const kit::metrics::Manager& manager);

}  // namespace zendor::metrics
