#pragma once

#include <memory>
#include <string>

#include "lib/kit/errors/error.h"
#include "kit/metrics/handles.h"
#include "kit/metrics/labels.h"
#include "kit/metrics/metric_set.h"

namespace zendor::kit::metrics {
class Manager;
}

namespace zendor::metrics {

class SourceMetrics;

// The syncs of a device's polled SNMP objects.
struct SnmpDeviceMetrics {
  kit::metrics::Counter SnmpFetchCount;
  kit::metrics::Counter SnmpOidsReceived;
  kit::metrics::Counter SnmpSyncTimeElapsedNanos;
  kit::metrics::Counter SnmpTimeBetweenSyncsNanos;
  kit::metrics::Counter SnmpSyncTimesTooLong;
  kit::metrics::Counter SnmpSuccesses;
  kit::metrics::Counter SnmpFailures;
  kit::metrics::Counter SnmpGetAllFallbacks;
  kit::metrics::Counter SnmpBulkWalkFallbacks;

  static const kit::metrics::SetDeclaration<SnmpDeviceMetrics>& Declaration();

  // The sync measurement of one polled object, with no sync before.
  metrics::SourceMetrics SourceMetrics(std::string source, std::string kind) const;
};

// Registers the set labelled with the device labels.
kit::errors::Result<std::shared_ptr<SnmpDeviceMetrics>> NewSnmpDeviceMetrics(
    const kit::metrics::Manager& manager, const kit::metrics::Labels& labels);

}  // namespace zendor::metrics
