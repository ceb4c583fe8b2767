#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "logger/logger.h"
#include "metrics/snmp_device_metrics.h"
#include "metrics/snmp_raw_metrics.h"

namespace zendor::kit::runtime {
class Clock;
}

namespace zendor::metrics {

// One sync of a polled SNMP object in progress.
class SyncMetrics {
 public:
  using TimePoint = std::chrono::system_clock::time_point;

  void IncrementFetchCount() const { device_.SnmpFetchCount.Inc(); }
  void IncrementReceivedOIDCount(std::int64_t count) const {
    device_.SnmpOidsReceived.Add(static_cast<double>(count));
  }
  void Success() const { device_.SnmpSuccesses.Inc(); }
  void Failure() const { device_.SnmpFailures.Inc(); }

  // Ends the sync: counts its duration and the time since the previous sync
  // started; a sync longer than period is counted as too long, marks raw
  // (when given) and is logged at warn level through log.
  void Done(SNMPRawMetrics* raw, std::chrono::nanoseconds period, const logger::Logger& log) const;

 private:
  friend class SourceMetrics;
  SyncMetrics(SnmpDeviceMetrics device, std::string source, std::string kind,
              std::optional<TimePoint> last_sync, TimePoint start,
              const kit::runtime::Clock& clock);

  SnmpDeviceMetrics device_;
  std::string source_;
  std::string kind_;
  std::optional<TimePoint> last_sync_;
  TimePoint start_;
  const kit::runtime::Clock* clock_;
};

// The sync measurement of one polled SNMP object; kept by the object and used
// from its poll task only.
class SourceMetrics {
 public:
  SourceMetrics(SnmpDeviceMetrics device, std::string source, std::string kind);
  // clock must outlive the measurement and its syncs.
  SourceMetrics(SnmpDeviceMetrics device, std::string source, std::string kind,
                const kit::runtime::Clock& clock);

  // Starts a sync now; now becomes the start of the previous sync for the next.
  SyncMetrics Monitor();

 private:
  SnmpDeviceMetrics device_;
  std::string source_;
  std::string kind_;
  std::optional<SyncMetrics::TimePoint> last_sync_;
  const kit::runtime::Clock* clock_;
};

}  // namespace zendor::metrics
