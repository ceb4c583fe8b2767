/*
 * Declares an exporter worker's retry counters and registers one set per worker, labelled with the
 * exporter name and the worker number in decimal. Both members use the global_reporting namespace,
 * so they export as global_reporting_influx_batch_all_retries and
 * global_reporting_influx_batch_initial_retries.
 */
#include "metrics/exporter_reporting_metrics.h"

#include <string>

#include "metrics/new_set.h"

namespace zendor::metrics {

const kit::metrics::SetDeclaration<ExporterReportingMetrics>&
ExporterReportingMetrics::Declaration() {
  using S = ExporterReportingMetrics;
  constexpr kit::metrics::Tags kTags{.namespace_name = "global_reporting"};
  static const kit::metrics::SetDeclaration<S> declaration{
      "zendor::metrics::ExporterReportingMetrics",
      {{"InfluxBatchAllRetries", &S::InfluxBatchAllRetries, kTags},
       {"InfluxBatchInitialRetries", &S::InfluxBatchInitialRetries, kTags}}};
  return declaration;
}

// Every retry counts in the all-retries counter, and an initial resend also counts in the second
// one. For example, calls with true and then false leave the counters at 2 and 1.
void ExporterReportingMetrics::UpdateInfluxMetrics(bool initial_resend) {
  InfluxBatchAllRetries.Inc();
  if (initial_resend) InfluxBatchInitialRetries.Inc();
}

kit::errors::Result<std::shared_ptr<ExporterReportingMetrics>> NewExporterReportingMetrics(
    const kit::metrics::Manager& manager, std::string_view exporter, int instance) {
  return NewLabeledSet<ExporterReportingMetrics>(
      manager, {{"exporter", std::string(exporter)}, {"instance", std::to_string(instance)}});
}

}  // namespace zendor::metrics
