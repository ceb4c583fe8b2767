/*
 * Declares the process-wide reporting set and implements its two update operations.
 * NewGlobalReportMetrics asks the manager for its shared instance, so every caller on one manager
 * updates the same series.
 */
#include "metrics/global_reporting_metrics.h"

#include "kit/metrics/manager.h"

namespace zendor::metrics {

const kit::metrics::SetDeclaration<GlobalReportingMetrics>& GlobalReportingMetrics::Declaration() {
  using S = GlobalReportingMetrics;
  constexpr kit::metrics::Tags kTags{.namespace_name = "global_reporting"};
  static const kit::metrics::SetDeclaration<S> declaration{
      "zendor::metrics::GlobalReportingMetrics",
      {{"ChannelWaitsSecs", &S::ChannelWaitsSecs, kTags},
       {"ChannelOverflows", &S::ChannelOverflows, kTags},
       {"MetricBatchesSent", &S::MetricBatchesSent, kTags},
       {"MetricBatchesFailed", &S::MetricBatchesFailed, kTags},
       {"MetricsSent", &S::MetricsSent, kTags},
       {"MetricsSentFailed", &S::MetricsSentFailed, kTags},
       {"MetricsSuppressed", &S::MetricsSuppressed, kTags},
       {"ReportRunsSuccess", &S::ReportRunsSuccess, kTags},
       {"ReportRunsFailed", &S::ReportRunsFailed, kTags},
       {"ReportTimeNanos", &S::ReportTimeNanos, kTags},
       {"MetricsSentByMeasurement",
        &S::MetricsSentByMeasurement,
        {.namespace_name = "global_reporting", .labels = "measurement"}}}};
  return declaration;
}

void GlobalReportingMetrics::UpdateReportSuccessDuration(std::chrono::nanoseconds elapsed,
                                                         bool failed) {
  // Run time accumulates as a nanosecond counter for successful and failed runs alike. For
  // example, runs of 2 ms and then 3 ms leave 5e6.
  ReportTimeNanos.Add(static_cast<double>(elapsed.count()));
  if (failed) {
    ReportRunsFailed.Inc();
  } else {
    ReportRunsSuccess.Inc();
  }
}

void GlobalReportingMetrics::UpdateSendMetrics(std::chrono::nanoseconds elapsed,
                                               std::int64_t record_count,
                                               std::int64_t suppressed_count, bool overflowed) {
  // The wait is observed in seconds, so 20 ms becomes 0.02. Suppressed fields are counted whether
  // or not the batch overflowed.
  ChannelWaitsSecs.Observe(std::chrono::duration<double>(elapsed).count());
  MetricsSuppressed.Add(static_cast<double>(suppressed_count));
  // An overflowed batch counts as a failed batch, and its records count as failed records; they
  // are not counted as sent.
  if (overflowed) {
    MetricBatchesFailed.Inc();
    MetricsSentFailed.Add(static_cast<double>(record_count));
    ChannelOverflows.Inc();
  } else {
    MetricBatchesSent.Inc();
    MetricsSent.Add(static_cast<double>(record_count));
  }
}

kit::errors::Result<std::shared_ptr<GlobalReportingMetrics>> NewGlobalReportMetrics(
    const kit::metrics::Manager& manager) {
  return manager.SharedStruct<GlobalReportingMetrics>();
}

}  // namespace zendor::metrics
