/*
 * Implements the shared constructor and the end-of-sync step of polled objects. Finish records
 * timing and outcome in the sync metrics. It publishes new data through swap under the exclusive
 * lock of sync_, then passes the finished record to the polling metrics.
 */
#include "snmp/polled_object.h"

#include <mutex>

namespace zendor::snmp {

PolledObject::PolledObject(std::string sourceName, std::string origin,
                           metrics::SnmpDeviceMetrics metrics,
                           std::shared_ptr<metrics::PollingMetrics> pollingMetrics,
                           std::string kind, const kit::runtime::Clock& clock)
    : metrics_(metrics),
      polling_metrics_(std::move(pollingMetrics)),
      source_metrics_(metrics, sourceName, std::move(kind), clock),
      source_name_(std::move(sourceName)),
      origin_(std::move(origin)),
      clock_(&clock) {}

std::vector<kit::errors::Error> PolledObject::Finish(const metrics::SyncMetrics& measured,
                                                     metrics::SNMPRawMetrics& record,
                                                     std::vector<kit::errors::Error> errs,
                                                     std::chrono::nanoseconds period,
                                                     const logger::Logger& log,
                                                     const std::function<void()>& swap) {
  // Timing is recorded before Success and FailureReason are written below. Update at the end
  // receives the record with them filled in.
  measured.Done(&record, period, log);
  measured.IncrementFetchCount();
  if (!errs.empty()) {
    measured.Failure();
    record.Success = false;
    record.FailureReason = metrics::JoinErrs(errs);
    sync_.Failed(record.FailureReason);
  } else {
    measured.Success();
    if (swap) {
      {
        std::unique_lock lock(sync_.Mutex());
        swap();
      }
      // The latch fires after the lock is released, and only when swap ran. A success with no swap
      // leaves it unfired.
      sync_.Ready();
    }
  }
  polling_metrics_->Update(&record);
  return errs;
}

}  // namespace zendor::snmp
