#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "lib/kit/errors/error.h"
#include "kit/metrics/handles.h"
#include "kit/metrics/metric_set.h"

namespace zendor::kit::metrics {
class Manager;
}

namespace zendor::metrics {

// What a reporter reports about its runs and the batches it offers.
class ReportingMetricsUpdates {
 public:
  virtual ~ReportingMetricsUpdates() = default;

  // One report run: its duration and whether building its records failed.
  virtual void UpdateReportSuccessDuration(std::chrono::nanoseconds elapsed, bool failed) = 0;

  // One batch offered to the exporter: the wait until it was taken or given
  // up (overflowed), its metric fields and the fields dropped as disabled.
  virtual void UpdateSendMetrics(std::chrono::nanoseconds elapsed, std::int64_t record_count,
                                 std::int64_t suppressed_count, bool overflowed) = 0;
};

// Report runs and exports of the whole process: one shared set of series
// whatever the number of instances.
struct GlobalReportingMetrics final : ReportingMetricsUpdates {
  kit::metrics::Histogram ChannelWaitsSecs;
  kit::metrics::Counter ChannelOverflows;
  kit::metrics::Counter MetricBatchesSent;
  kit::metrics::Counter MetricBatchesFailed;
  kit::metrics::Counter MetricsSent;
  kit::metrics::Counter MetricsSentFailed;
  kit::metrics::Counter MetricsSuppressed;
  kit::metrics::Counter ReportRunsSuccess;
  kit::metrics::Counter ReportRunsFailed;
  kit::metrics::Counter ReportTimeNanos;
  kit::metrics::CounterVec MetricsSentByMeasurement;

  static const kit::metrics::SetDeclaration<GlobalReportingMetrics>& Declaration();

  void UpdateReportSuccessDuration(std::chrono::nanoseconds elapsed, bool failed) override;
  void UpdateSendMetrics(std::chrono::nanoseconds elapsed, std::int64_t record_count,
                         std::int64_t suppressed_count, bool overflowed) override;

  // +1 per record on the series of its measurement (the record's Name).
  template <class Records>
  void UpdateSendByMeasurement(const Records& records) {
    for (const auto& record : records) {
      MetricsSentByMeasurement.With({{"measurement", record.Name}}).Inc();
    }
  }
};

// The manager's one GlobalReportingMetrics, registered in the plain form.
kit::errors::Result<std::shared_ptr<GlobalReportingMetrics>> NewGlobalReportMetrics(
    const kit::metrics::Manager& manager);

}  // namespace zendor::metrics
