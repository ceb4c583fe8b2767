#pragma once

#include <string_view>

#include "lib/kit/errors/error.h"
#include "kit/metrics/handles.h"
#include "kit/metrics/metric_set.h"

namespace zendor::kit::metrics {
class Manager;
}

namespace zendor::metrics {

// Process-wide device and probe counts, labelled with the bundle version.
struct GlobalMetrics {
  kit::metrics::Gauge DeviceCount;
  kit::metrics::Gauge ReportCount;
  kit::metrics::Gauge CounterDecreaseCount;
  kit::metrics::Gauge AvailableSNMPCount;
  kit::metrics::Gauge AvailablePingCount;
  kit::metrics::Gauge SuspendedSNMPCount;
  kit::metrics::Gauge SuspendedPingCount;
  kit::metrics::Gauge CustomProfileErrors;

  static const kit::metrics::SetDeclaration<GlobalMetrics>& Declaration();
};

// The process's GlobalMetrics. Its members ignore updates until
// InitGlobalMetrics has succeeded.
extern GlobalMetrics GlobalMetric;

// Registers a GlobalMetrics labelled {bundle_version} and, on success,
// publishes it as GlobalMetric. Called once at start-up, before any task that
// updates GlobalMetric starts.
kit::errors::Error InitGlobalMetrics(const kit::metrics::Manager& manager,
                                     std::string_view bundle_version);

}  // namespace zendor::metrics
