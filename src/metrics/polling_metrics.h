#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "metrics/snmp_raw_metrics.h"

namespace zendor::metrics {

// Key name to value, as report scripts see the statistics of one source.
using PollingKeyMap = std::map<std::string, double>;

// Running sums of the requests made for one source OID; times in seconds.
struct PollingMetricsPerSource {
  double fetchesTotal = 0;
  double fetchesTookTooLongButSucceeded = 0;
  double fetchesSucceeded = 0;
  double bulkWalkSuccessfulFallbacks = 0;
  double bulkWalkTotal = 0;
  double groupFetchSuccessfulFallbacks = 0;
  double groupFetchTotal = 0;
  double retries = 0;
  double oidsFetched = 0;
  double packetsReceived = 0;
  double queuingTimeSumSecs = 0;
  double queuingTimeMaxSecs = 0;
  double fetchingTimeSumSecs = 0;
  double fetchingTimeMaxSecs = 0;

  // The fourteen sums under their script keys; the "-avg-s" keys hold sums.
  PollingKeyMap ToMap() const;

  // "map[key:value ...]", keys in order.
  std::string String() const;
};

// The sums of one source and the copy taken at the previous read. Safe for
// concurrent use: a poll task updates while report scripts read.
class PollingMetricsPerSourceDeltas {
 public:
  // Folds one request into the sums.
  void Update(const SNMPRawMetrics& raw);

  // The change since the previous read (empty at the first read), with the
  // "-avg-s" keys as averages per fetch when there were fetches. Then the
  // maxima restart from 0 and the baseline moves to now.
  PollingKeyMap GetDeltas();

  // The current sums, or the baseline of the previous read (none before the
  // first read).
  PollingKeyMap Current() const;
  std::optional<PollingKeyMap> Previous() const;

  // "curr: <sums> prev: <sums>", "(nil)" for a missing baseline.
  std::string String() const;

 private:
  mutable std::mutex mutex_;
  PollingMetricsPerSource curr_;
  std::optional<PollingMetricsPerSource> prev_;
};

// Which sums GetStateForOID gives: "curr" or "prev".
using PollingMetricsStateType = std::string_view;
inline constexpr PollingMetricsStateType kPollingMetricsStateCurr = "curr";
inline constexpr PollingMetricsStateType kPollingMetricsStatePrev = "prev";

// The polling statistics of one device, per source OID. Safe for concurrent
// use. Sources are never removed.
class PollingMetrics {
 public:
  // Folds one request's figures into its source's sums, creating them on the
  // first request for that OID. No figures: nothing.
  void Update(const SNMPRawMetrics* raw);

  // GetDeltas of every source, by OID: one read of all of them.
  std::map<std::string, PollingKeyMap> GetDeltasByOID();

  // The "curr" or "prev" sums of one source; an unknown OID gives an empty
  // map, another state type (or "prev" before the first read) nothing.
  std::optional<PollingKeyMap> GetStateForOID(std::string_view oid,
                                              PollingMetricsStateType state) const;

  // "map[oid:map[key:value ...] ...]" of the deltas: printing reads.
  std::string String();

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::unique_ptr<PollingMetricsPerSourceDeltas>> metrics_by_oid_;
};

std::shared_ptr<PollingMetrics> NewPollingMetrics();

}  // namespace zendor::metrics
