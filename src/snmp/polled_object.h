#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/kit/runtime/clock.h"
#include "metrics/polling_metrics.h"
#include "metrics/snmp_device_metrics.h"
#include "metrics/source_metrics.h"
#include "snmp/object.h"
#include "snmp/sync.h"

namespace zendor::snmp {

// What scalars, groups and tables share: the latch, the metric sets and the
// frame around each sync.
class PolledObject : public Object {
 public:
  std::string GetOrigin() const override { return origin_; }
  std::shared_ptr<metrics::PollingMetrics> GetPollingMetricsForTesting() const override {
    return polling_metrics_;
  }
  kit::runtime::Signal WaitForSync() const override { return sync_.Wait(); }
  std::pair<std::uint64_t, kit::runtime::Signal> Published() const override {
    return sync_.Published();
  }
  const snmp::Sync& Polls() const override { return sync_; }

 protected:
  // clock must outlive the object.
  PolledObject(std::string sourceName, std::string origin, metrics::SnmpDeviceMetrics metrics,
               std::shared_ptr<metrics::PollingMetrics> pollingMetrics, std::string kind,
               const kit::runtime::Clock& clock);

  // Ends a sync: times it, counts the outcome, calls swap under the write lock
  // and fires the latch on success (no swap: success without new data), and
  // folds the record into the polling metrics.
  std::vector<kit::errors::Error> Finish(const metrics::SyncMetrics& measured,
                                         metrics::SNMPRawMetrics& record,
                                         std::vector<kit::errors::Error> errs,
                                         std::chrono::nanoseconds period,
                                         const logger::Logger& log,
                                         const std::function<void()>& swap);

  snmp::Sync sync_;
  metrics::SnmpDeviceMetrics metrics_;
  std::shared_ptr<metrics::PollingMetrics> polling_metrics_;
  metrics::SourceMetrics source_metrics_;
  std::string source_name_;
  std::string origin_;
  const kit::runtime::Clock* clock_;
};

}  // namespace zendor::snmp
