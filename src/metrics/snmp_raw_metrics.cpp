#include "metrics/snmp_raw_metrics.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "lib/kit/gotext/time.h"

namespace zendor::metrics {

CollectionTimeMap::CollectionTimeMap(const CollectionTimeMap& other) {
  std::lock_guard lock(other.mutex_);
  names_ = other.names_;
  entries_ = other.entries_;
  times_ = other.times_;
}

CollectionTimeMap::CollectionTimeMap(CollectionTimeMap&& other) noexcept {
  std::lock_guard lock(other.mutex_);
  names_ = std::move(other.names_);
  entries_ = std::move(other.entries_);
  times_ = std::move(other.times_);
}

CollectionTimeMap& CollectionTimeMap::operator=(const CollectionTimeMap& other) {
  if (this == &other) return *this;
  std::scoped_lock lock(mutex_, other.mutex_);
  names_ = other.names_;
  entries_ = other.entries_;
  times_ = other.times_;
  return *this;
}

CollectionTimeMap& CollectionTimeMap::operator=(CollectionTimeMap&& other) noexcept {
  if (this == &other) return *this;
  std::scoped_lock lock(mutex_, other.mutex_);
  names_ = std::move(other.names_);
  entries_ = std::move(other.entries_);
  times_ = std::move(other.times_);
  return *this;
}

void CollectionTimeMap::Append(std::string_view oid, TimePoint time) {
  if (times_.empty() || times_.back() != time) times_.push_back(time);
  entries_.push_back({static_cast<std::uint32_t>(names_.size()),
                      static_cast<std::uint32_t>(oid.size()),
                      static_cast<std::uint32_t>(times_.size() - 1)});
  names_ += oid;
}

void CollectionTimeMap::Store(std::string_view oid, TimePoint time) {
  std::lock_guard lock(mutex_);
  Append(oid, time);
}

std::optional<CollectionTimeMap::TimePoint> CollectionTimeMap::Load(std::string_view oid) const {
  std::lock_guard lock(mutex_);
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
    if (Name(*it) == oid) return times_[it->Time];
  }
  return std::nullopt;
}

std::size_t CollectionTimeMap::Size() const {
  std::lock_guard lock(mutex_);
  std::unordered_set<std::string_view> names;
  for (const Entry& entry : entries_) names.insert(Name(entry));
  return names.size();
}

std::vector<std::pair<std::string, CollectionTimeMap::TimePoint>> CollectionTimeMap::Entries()
    const {
  std::lock_guard lock(mutex_);
  std::unordered_map<std::string_view, std::size_t> at;
  std::vector<std::pair<std::string, TimePoint>> entries;
  for (const Entry& entry : entries_) {
    auto [it, added] = at.try_emplace(Name(entry), entries.size());
    if (added) {
      entries.emplace_back(std::string(Name(entry)), times_[entry.Time]);
    } else {
      entries[it->second].second = times_[entry.Time];
    }
  }
  return entries;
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
