/*
 * Declares the per-device SNMP sync counters, all in the "device" namespace, and registers them
 * labelled with the device labels. SourceMetrics hands this set to a per-object SourceMetrics,
 * whose syncs then add to these counters.
 */
#include "metrics/snmp_device_metrics.h"

#include "metrics/new_set.h"
#include "metrics/source_metrics.h"

namespace zendor::metrics {

const kit::metrics::SetDeclaration<SnmpDeviceMetrics>& SnmpDeviceMetrics::Declaration() {
  using S = SnmpDeviceMetrics;
  constexpr kit::metrics::Tags kTags{.namespace_name = "device"};
  static const kit::metrics::SetDeclaration<S> declaration{
      "zendor::metrics::SnmpDeviceMetrics",
      {{"SnmpFetchCount", &S::SnmpFetchCount, kTags},
       {"SnmpOidsReceived", &S::SnmpOidsReceived, kTags},
       {"SnmpSyncTimeElapsedNanos", &S::SnmpSyncTimeElapsedNanos, kTags},
       {"SnmpTimeBetweenSyncsNanos", &S::SnmpTimeBetweenSyncsNanos, kTags},
       {"SnmpSyncTimesTooLong", &S::SnmpSyncTimesTooLong, kTags},
       {"SnmpSuccesses", &S::SnmpSuccesses, kTags},
       {"SnmpFailures", &S::SnmpFailures, kTags},
       {"SnmpGetAllFallbacks", &S::SnmpGetAllFallbacks, kTags},
       {"SnmpBulkWalkFallbacks", &S::SnmpBulkWalkFallbacks, kTags}}};
  return declaration;
}

// device is taken by value, so the new SourceMetrics holds its own SnmpDeviceMetrics built from
// this one; it uses the real clock and has no previous sync.
metrics::SourceMetrics SnmpDeviceMetrics::SourceMetrics(std::string source,
                                                        std::string kind) const {
  return metrics::SourceMetrics(*this, std::move(source), std::move(kind));
}

kit::errors::Result<std::shared_ptr<SnmpDeviceMetrics>> NewSnmpDeviceMetrics(
    const kit::metrics::Manager& manager, const kit::metrics::Labels& labels) {
  return NewLabeledSet<SnmpDeviceMetrics>(manager, labels);
}

}  // namespace zendor::metrics
