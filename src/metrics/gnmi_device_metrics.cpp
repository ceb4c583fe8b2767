/*
 * Declares the six gNMI counters of one device under the device namespace and registers one
 * labelled set per call. With the labels from NewGnmiDeviceLabels, they export as device_gnmi_*
 * series carrying address, device, device_id and bundle_version.
 */
#include "metrics/gnmi_device_metrics.h"

#include "metrics/new_set.h"

namespace zendor::metrics {

const kit::metrics::SetDeclaration<GnmiDeviceMetrics>& GnmiDeviceMetrics::Declaration() {
  using S = GnmiDeviceMetrics;
  constexpr kit::metrics::Tags kTags{.namespace_name = "device"};
  static const kit::metrics::SetDeclaration<S> declaration{
      "zendor::metrics::GnmiDeviceMetrics",
      {{"GnmiAuthenticationFailures", &S::GnmiAuthenticationFailures, kTags},
       {"GnmiInitialConnectionFailures", &S::GnmiInitialConnectionFailures, kTags},
       {"GnmiUpdatesReceived", &S::GnmiUpdatesReceived, kTags},
       {"GnmiPathsReceived", &S::GnmiPathsReceived, kTags},
       {"GnmiInitialSubscriptionSuccesses", &S::GnmiInitialSubscriptionSuccesses, kTags},
       {"GnmiSubscriptionFailures", &S::GnmiSubscriptionFailures, kTags}}};
  return declaration;
}

kit::errors::Result<std::shared_ptr<GnmiDeviceMetrics>> NewGnmiDeviceMetrics(
    const kit::metrics::Manager& manager, const kit::metrics::Labels& labels) {
  // As with every set built through NewLabeledSet, registering equal labels again on the same
  // manager continues the existing series.
  return NewLabeledSet<GnmiDeviceMetrics>(manager, labels);
}

}  // namespace zendor::metrics
