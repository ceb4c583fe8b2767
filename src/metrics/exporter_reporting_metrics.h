#pragma once

#include <memory>
#include <string_view>

#include "lib/kit/errors/error.h"
#include "kit/metrics/handles.h"
#include "kit/metrics/metric_set.h"

namespace zendor::kit::metrics {
class Manager;
}

namespace zendor::metrics {

// Retried batch writes of one exporter worker.
struct ExporterReportingMetrics {
  kit::metrics::Counter InfluxBatchAllRetries;
  kit::metrics::Counter InfluxBatchInitialRetries;

  static const kit::metrics::SetDeclaration<ExporterReportingMetrics>& Declaration();

  // A failed batch write that will be retried; initial_resend when the batch
  // had no retry before.
  void UpdateInfluxMetrics(bool initial_resend);
};

// Registers the set labelled {exporter: "influx" or "tarvix", instance: the
// worker's number in decimal}.
kit::errors::Result<std::shared_ptr<ExporterReportingMetrics>> NewExporterReportingMetrics(
    const kit::metrics::Manager& manager, std::string_view exporter, int instance);

}  // namespace zendor::metrics
