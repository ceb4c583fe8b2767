#pragma once

#include <memory>

#include "lib/kit/errors/error.h"
#include "kit/metrics/handles.h"
#include "kit/metrics/labels.h"
#include "kit/metrics/metric_set.h"

namespace zendor::kit::metrics {
class Manager;
}

namespace zendor::metrics {

// The gNMI client and subscriptions of one device.
struct GnmiDeviceMetrics {
  kit::metrics::Counter GnmiAuthenticationFailures;
  kit::metrics::Counter GnmiInitialConnectionFailures;
  kit::metrics::Counter GnmiUpdatesReceived;
  kit::metrics::Counter GnmiPathsReceived;
  kit::metrics::Counter GnmiInitialSubscriptionSuccesses;
  kit::metrics::Counter GnmiSubscriptionFailures;

  static const kit::metrics::SetDeclaration<GnmiDeviceMetrics>& Declaration();
};

// Registers the set labelled with the device labels (NewGnmiDeviceLabels).
kit::errors::Result<std::shared_ptr<GnmiDeviceMetrics>> NewGnmiDeviceMetrics(
    const kit::metrics::Manager& manager, const kit::metrics::Labels& labels);

}  // namespace zendor::metrics
