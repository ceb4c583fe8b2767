/*
 * Accumulates statistics of SNMP polls for each source OID and reports them as differences between
 * successive readings. PollingMetrics maps each source OID to a PollingMetricsPerSourceDeltas,
 * which is created on the first Update for that OID. Each of these holds running sums (curr_) and
 * the snapshot taken at the last GetDeltas (prev_), both guarded by its own mutex. GetDeltas turns
 * curr_ minus prev_ into a key map, converts the time sums to averages, and then moves the
 * baseline forward, so each call reports only what happened since the previous one.
 */
#include "metrics/polling_metrics.h"

#include <algorithm>
#include <chrono>

#include "lib/kit/gotext/float.h"

namespace zendor::metrics {
namespace {

// In ToMap these two keys carry time sums; only GetDeltas divides them into averages.
constexpr char kQueuingAvg[] = "queuing-time-avg-s";
constexpr char kFetchingAvg[] = "fetching-time-avg-s";

// Renders the map as map[key:value key:value] in iteration order, with numbers formatted by
// gotext::FormatFloat.
std::string MapText(const PollingKeyMap& map) {
  std::string text = "map[";
  bool first = true;
  for (const auto& [key, value] : map) {
    if (!first) text += ' ';
    first = false;
    text += key;
    text += ':';
    text += kit::gotext::FormatFloat(value);
  }
  return text + "]";
}

double Seconds(std::chrono::nanoseconds d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

PollingKeyMap PollingMetricsPerSource::ToMap() const {
  return {
      {"fetches-total", fetchesTotal},
      {"fetches-took-too-long-but-succeeded", fetchesTookTooLongButSucceeded},
      {"fetches-succeeded", fetchesSucceeded},
      {"bulk-walk-successful-fallbacks", bulkWalkSuccessfulFallbacks},
      {"bulk-walk-total", bulkWalkTotal},
      {"group-fetch-successful-fallbacks", groupFetchSuccessfulFallbacks},
      {"group-fetch-total", groupFetchTotal},
      {"retries", retries},
      {"oids-received", oidsFetched},
      {"packets-received", packetsReceived},
      {kQueuingAvg, queuingTimeSumSecs},
      {"queuing-time-max-s", queuingTimeMaxSecs},
      {kFetchingAvg, fetchingTimeSumSecs},
      {"fetching-time-max-s", fetchingTimeMaxSecs},
  };
}

std::string PollingMetricsPerSource::String() const { return MapText(ToMap()); }

void PollingMetricsPerSourceDeltas::Update(const SNMPRawMetrics& raw) {
  std::lock_guard lock(mutex_);
  PollingMetricsPerSource& sums = curr_;
  sums.fetchesTotal += 1;
  sums.retries += raw.RetriesSeen;
  sums.oidsFetched += raw.OidsSeen;
  sums.packetsReceived += raw.PacketsReceived;
  const double fetch = Seconds(raw.Duration);
  const double queue = Seconds(raw.TimeInQueue);
  sums.fetchingTimeSumSecs += fetch;
  sums.queuingTimeSumSecs += queue;
  sums.fetchingTimeMaxSecs = std::max(sums.fetchingTimeMaxSecs, fetch);
  sums.queuingTimeMaxSecs = std::max(sums.queuingTimeMaxSecs, queue);
  // A fetch that took too long counts here only if it still succeeded.
  if (raw.Success && raw.TookTooLong) sums.fetchesTookTooLongButSucceeded += 1;
  if (raw.Success) sums.fetchesSucceeded += 1;
  // Fallbacks count only on successful fetches. Query types other than get-all and get-bulk count
  // in neither group.
  const bool fell_back = raw.Success && !raw.FellBackOids.empty();
  if (raw.QueryType == "get-all") {
    sums.groupFetchTotal += 1;
    if (fell_back) sums.groupFetchSuccessfulFallbacks += 1;
  } else if (raw.QueryType == "get-bulk") {
    sums.bulkWalkTotal += 1;
    if (fell_back) sums.bulkWalkSuccessfulFallbacks += 1;
  }
}

PollingKeyMap PollingMetricsPerSourceDeltas::GetDeltas() {
  std::lock_guard lock(mutex_);
  PollingKeyMap deltas;
  // The first call has no baseline, so it returns an empty map and only records curr_ as prev_.
  if (prev_) {
    deltas = curr_.ToMap();
    const PollingKeyMap prev = prev_->ToMap();
    for (auto& [key, value] : deltas) value -= prev.at(key);
    const double fetches = curr_.fetchesTotal - prev_->fetchesTotal;
    // For example, 4 new fetches whose queuing sum grew by 2.0 s give an average of 0.5. With no
    // new fetches, the two keys keep their plain sum difference.
    if (fetches > 0) {
      deltas[kQueuingAvg] /= fetches;
      deltas[kFetchingAvg] /= fetches;
    }
  }
  // The maxima are cleared before the snapshot, so prev_ holds 0 for them. The next delta of a
  // maximum is then the largest value seen since this call.
  curr_.queuingTimeMaxSecs = 0;
  curr_.fetchingTimeMaxSecs = 0;
  prev_ = curr_;
  return deltas;
}

PollingKeyMap PollingMetricsPerSourceDeltas::Current() const {
  std::lock_guard lock(mutex_);
  return curr_.ToMap();
}

std::optional<PollingKeyMap> PollingMetricsPerSourceDeltas::Previous() const {
  std::lock_guard lock(mutex_);
  if (!prev_) return std::nullopt;
  return prev_->ToMap();
}

std::string PollingMetricsPerSourceDeltas::String() const {
  std::lock_guard lock(mutex_);
  return "curr: " + curr_.String() + " prev: " + (prev_ ? prev_->String() : "(nil)");
}

void PollingMetrics::Update(const SNMPRawMetrics* raw) {
  if (raw == nullptr) return;
  PollingMetricsPerSourceDeltas* source = nullptr;
  {
    std::lock_guard lock(mutex_);
    // For a new OID, operator[] inserts an empty slot, which is filled here while the map lock is
    // held.
    auto& slot = metrics_by_oid_[raw->SourceOID];
    if (!slot) slot = std::make_unique<PollingMetricsPerSourceDeltas>();
    source = slot.get();
  }
  // The per-source update runs after the map lock is released, under the source's own mutex. No
  // method here removes map entries, so the pointer stays valid.
  source->Update(*raw);
}

std::map<std::string, PollingKeyMap> PollingMetrics::GetDeltasByOID() {
  std::lock_guard lock(mutex_);
  std::map<std::string, PollingKeyMap> deltas;
  for (auto& [oid, source] : metrics_by_oid_) deltas.emplace(oid, source->GetDeltas());
  return deltas;
}

std::optional<PollingKeyMap> PollingMetrics::GetStateForOID(std::string_view oid,
                                                            PollingMetricsStateType state) const {
  // An unknown state yields nullopt and an unknown OID yields an empty map. A Previous read before
  // the first GetDeltas also yields nullopt.
  if (state != kPollingMetricsStateCurr && state != kPollingMetricsStatePrev) return std::nullopt;
  const PollingMetricsPerSourceDeltas* source = nullptr;
  {
    std::lock_guard lock(mutex_);
    auto it = metrics_by_oid_.find(std::string(oid));
    if (it == metrics_by_oid_.end()) return PollingKeyMap{};
    source = it->second.get();
  }
  if (state == kPollingMetricsStateCurr) return source->Current();
  return source->Previous();
}

std::string PollingMetrics::String() {
  std::string text = "map[";
  bool first = true;
  // This goes through GetDeltasByOID, so rendering moves every source's baseline forward just as a
  // delta read does.
  for (const auto& [oid, deltas] : GetDeltasByOID()) {
    if (!first) text += ' ';
    first = false;
    text += oid + ":" + MapText(deltas);
  }
  return text + "]";
}

std::shared_ptr<PollingMetrics> NewPollingMetrics() { return std::make_shared<PollingMetrics>(); }

}  // namespace zendor::metrics
