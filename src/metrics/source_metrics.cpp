/*
 * Measures the syncs of one polled SNMP object into a device's counters. SourceMetrics remembers
 * when the last sync started. Monitor starts a sync and returns a SyncMetrics, whose Done, called
 * when that sync ends, adds its elapsed time and the gap since the previous start, and counts and
 * logs a sync that ran too long.
 */
#include "metrics/source_metrics.h"

#include <fmt/format.h>

#include "lib/kit/runtime/clock.h"

namespace zendor::metrics {
namespace {

// Durations reach the counters as nanosecond counts.
double Nanos(std::chrono::nanoseconds d) { return static_cast<double>(d.count()); }

}  // namespace

// The clock is kept by address, so it must outlive this object.
SyncMetrics::SyncMetrics(SnmpDeviceMetrics device, std::string source, std::string kind,
                         std::optional<TimePoint> last_sync, TimePoint start,
                         const kit::runtime::Clock& clock)
    : device_(std::move(device)),
      source_(std::move(source)),
      kind_(std::move(kind)),
      last_sync_(last_sync),
      start_(start),
      clock_(&clock) {}

void SyncMetrics::Done(SNMPRawMetrics* raw, std::chrono::nanoseconds period,
                       const logger::Logger& log) const {
  const std::chrono::nanoseconds elapsed = clock_->Now() - start_;
  device_.SnmpSyncTimeElapsedNanos.Add(Nanos(elapsed));
  // The gap runs from start to start: Monitor at 0 s and then at 60 s gives 60 s on the second
  // Done, and the first sync adds none.
  if (last_sync_) device_.SnmpTimeBetweenSyncsNanos.Add(Nanos(start_ - *last_sync_));
  // Only a sync longer than the period counts: with a 60 s period, 60 s passes and 61 s is too
  // long.
  if (elapsed <= period) return;
  device_.SnmpSyncTimesTooLong.Inc();
  // A null record is allowed; the counter and the log then note the overrun alone.
  if (raw != nullptr) raw->TookTooLong = true;
  log.Dur("period_ms", period)
      .Dur("elapsed_ms", elapsed)
      .Warn(fmt::format("SNMP {} fetch took too long", kind_), "source", source_);
}

SourceMetrics::SourceMetrics(SnmpDeviceMetrics device, std::string source, std::string kind)
    : SourceMetrics(std::move(device), std::move(source), std::move(kind),
                    kit::runtime::RealClock()) {}

SourceMetrics::SourceMetrics(SnmpDeviceMetrics device, std::string source, std::string kind,
                             const kit::runtime::Clock& clock)
    : device_(std::move(device)),
      source_(std::move(source)),
      kind_(std::move(kind)),
      clock_(&clock) {}

SyncMetrics SourceMetrics::Monitor() {
  const SyncMetrics::TimePoint now = clock_->Now();
  // The sync gets the previous start before last_sync_ moves to now, so the next sync measures its
  // gap from this one.
  SyncMetrics sync(device_, source_, kind_, last_sync_, now, *clock_);
  last_sync_ = now;
  return sync;
}

}  // namespace zendor::metrics
