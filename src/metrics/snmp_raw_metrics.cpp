/*
 * Keeps a request's per-OID collection times in a compact front-coded form and turns a request's
 * figures into log fields. CollectionTimeMap writes through Append under its mutex, and Load, Size
 * and Entries each replay the whole buffer from the start through ForEach. A repeated OID is
 * stored again rather than replaced, and the readers make its latest time win. JoinErrs flattens
 * an error list into one text.
 */
#include "metrics/snmp_raw_metrics.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "lib/kit/gotext/time.h"
#include "lib/kit/varint/varint.h"

namespace zendor::metrics {

// Only the source is locked, because the object being built is not yet visible to other threads.
CollectionTimeMap::CollectionTimeMap(const CollectionTimeMap& other) {
  std::lock_guard lock(other.mutex_);
  coded_ = other.coded_;
  last_ = other.last_;
  runs_ = other.runs_;
}

CollectionTimeMap::CollectionTimeMap(CollectionTimeMap&& other) noexcept {
  std::lock_guard lock(other.mutex_);
  coded_ = std::move(other.coded_);
  last_ = std::move(other.last_);
  runs_ = std::move(other.runs_);
}

CollectionTimeMap& CollectionTimeMap::operator=(const CollectionTimeMap& other) {
  // Without this check, scoped_lock would lock the same mutex twice.
  if (this == &other) return *this;
  // scoped_lock takes both mutexes with deadlock avoidance, so two assignments in opposite
  // directions cannot block each other.
  std::scoped_lock lock(mutex_, other.mutex_);
  coded_ = other.coded_;
  last_ = other.last_;
  runs_ = other.runs_;
  return *this;
}

CollectionTimeMap& CollectionTimeMap::operator=(CollectionTimeMap&& other) noexcept {
  if (this == &other) return *this;
  std::scoped_lock lock(mutex_, other.mutex_);
  coded_ = std::move(other.coded_);
  last_ = std::move(other.last_);
  runs_ = std::move(other.runs_);
  return *this;
}

// Callers hold mutex_. A time equal to the last run's extends that run: storing two OIDs at t1 and
// then one at t2 gives runs {2, t1} and {1, t2}.
void CollectionTimeMap::Append(std::string_view oid, TimePoint time) {
  if (runs_.empty() || runs_.back().Time != time) runs_.push_back({0, time});
  ++runs_.back().Count;
  const std::size_t shared = static_cast<std::size_t>(
      std::mismatch(oid.begin(), oid.end(), last_.begin(), last_.end()).first - oid.begin());
  kit::varint::Append(coded_, shared);
  kit::varint::Append(coded_, oid.size() - shared);
  coded_.append(oid.substr(shared));
  last_.assign(oid);
}

template <class Visit>
void CollectionTimeMap::ForEach(Visit visit) const {
  // name starts empty, so the first name's shared length of 0 decodes; each later name keeps the
  // prefix of the one before it.
  std::string name;
  std::size_t at = 0;
  for (const Run& run : runs_) {
    for (std::size_t i = 0; i < run.Count; ++i) {
      // Both lengths are read from at in the order Append wrote them, and the differing bytes
      // follow them.
      const std::size_t shared = kit::varint::Get(coded_, at);
      const std::size_t differing = kit::varint::Get(coded_, at);
      name.resize(shared);
      name.append(coded_, at, differing);
      at += differing;
      visit(std::string_view(name), run.Time);
    }
  }
}

void CollectionTimeMap::Store(std::string_view oid, TimePoint time) {
  std::lock_guard lock(mutex_);
  Append(oid, time);
}

std::optional<CollectionTimeMap::TimePoint> CollectionTimeMap::Load(std::string_view oid) const {
  std::lock_guard lock(mutex_);
  std::optional<TimePoint> latest;
  ForEach([&](std::string_view name, TimePoint time) {
    // Names are visited in store order, so the last match is the latest store; a miss gives
    // nullopt. Each call decodes the whole buffer.
    if (name == oid) latest = time;
  });
  return latest;
}

std::size_t CollectionTimeMap::Size() const {
  std::lock_guard lock(mutex_);
  std::unordered_set<std::string> names;
  // Repeated stores of one OID count once.
  ForEach([&](std::string_view name, TimePoint) { names.emplace(name); });
  return names.size();
}

std::vector<std::pair<std::string, CollectionTimeMap::TimePoint>> CollectionTimeMap::Entries()
    const {
  std::lock_guard lock(mutex_);
  std::unordered_map<std::string, std::size_t> at;
  std::vector<std::pair<std::string, TimePoint>> entries;
  ForEach([&](std::string_view name, TimePoint time) {
    // A name's first store fixes its place in the list; later stores only overwrite its time.
    auto [it, added] = at.try_emplace(std::string(name), entries.size());
    if (added) {
      entries.emplace_back(std::string(name), time);
    } else {
      entries[it->second].second = time;
    }
  });
  return entries;
}

std::vector<LogField> SNMPRawMetrics::ToLogFields() const {
  std::string fell_back;
  // At most five fallback OIDs are logged, joined by "," with no spaces.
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
      // Each time is cast to nanoseconds and shown in local time as RFC 3339 with nanoseconds.
      text += kit::gotext::FormatRFC3339Nano(kit::gotext::InLocal(
          std::chrono::time_point_cast<std::chrono::nanoseconds>(time)));
    }
    fields.push_back({"collection_times", text});
  }
  return fields;
}

// An empty list gives an empty text.
std::string JoinErrs(const std::vector<kit::errors::Error>& errs) {
  std::string text;
  for (size_t i = 0; i < errs.size(); ++i) {
    if (i > 0) text += ',';
    text += errs[i].Message();
  }
  return text;
}

}  // namespace zendor::metrics
