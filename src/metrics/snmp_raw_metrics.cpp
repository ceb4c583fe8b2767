#include "metrics/snmp_raw_metrics.h"

#include <algorithm>

#include "lib/kit/gotext/time.h"

namespace zendor::metrics {

CollectionTimeMap::CollectionTimeMap(const CollectionTimeMap& other) {
  std::lock_guard lock(other.mutex_);
  times_ = other.times_;
}

CollectionTimeMap& CollectionTimeMap::operator=(const CollectionTimeMap& other) {
  if (this == &other) return *this;
  std::scoped_lock lock(mutex_, other.mutex_);
  times_ = other.times_;
  return *this;
}

void CollectionTimeMap::Store(std::string oid, TimePoint time) {
  std::lock_guard lock(mutex_);
  times_.insert_or_assign(std::move(oid), time);
}

std::optional<CollectionTimeMap::TimePoint> CollectionTimeMap::Load(std::string_view oid) const {
  std::lock_guard lock(mutex_);
  auto it = times_.find(std::string(oid));
  if (it == times_.end()) return std::nullopt;
  return it->second;
}

std::size_t CollectionTimeMap::Size() const {
  std::lock_guard lock(mutex_);
  return times_.size();
}

std::vector<std::pair<std::string, CollectionTimeMap::TimePoint>> CollectionTimeMap::Entries()
    const {
  std::lock_guard lock(mutex_);
  return {times_.begin(), times_.end()};
}

std::vector<LogField> SNMPRawMetrics::ToLogFields() const {
  std::string fell_back;
  const size_t shown = std::min<size_t>(FellBackOids.size(), 5);
  for (size_t i = 0; i < shown; ++i) {
    if (i > 0) fell_back += ',';
    fell_back += FellBackOids[i];
  }
  std::vector<LogField> fields{
      {"num_requests", NumRequests},
      {"packets_sent", PacketsSent},
      {"packets_received", PacketsReceived},
      {"retries_seen", RetriesSeen},
      {"oids_seen", OidsSeen},
      {"query_type", QueryType},
      {"fell_back_oids", fell_back},
      {"error_before_fallback", ErrorBeforeFallback},
      {"max_oids", MaxOids},
      {"max_repetitions", MaxRepetitions},
      {"retries", Retries},
      {"success", Success},
      {"took_too_long", TookTooLong},
      {"failure_reason", FailureReason},
  };
  if (!Group.empty()) fields.push_back({"group", Group});
  const auto times = CollectionTimes.Entries();
  if (!times.empty()) {
    std::string text;
    for (const auto& [oid, time] : times) {
      if (!text.empty()) text += ',';
      text += oid;
      text += '=';
      text += kit::gotext::FormatRFC3339Nano(kit::gotext::InLocal(
          std::chrono::time_point_cast<std::chrono::nanoseconds>(time)));
    }
    fields.push_back({"collection_times", text});
  }
  return fields;
}

std::string JoinErrs(const std::vector<kit::errors::Error>& errs) {
  std::string text;
  for (size_t i = 0; i < errs.size(); ++i) {
    if (i > 0) text += ',';
    text += errs[i].Message();
  }
  return text;
}

}  // namespace zendor::metrics
