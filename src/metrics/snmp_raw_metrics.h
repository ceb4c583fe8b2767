#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lib/kit/errors/error.h"

namespace zendor::metrics {

// The collection time of each variable a request received, by OID. Safe for
// concurrent use. Names sit in one buffer and the variables of one response,
// stored one after another with one time, share one time entry, so that
// storing allocates nothing once the buffers have grown.
class CollectionTimeMap {
 public:
  using TimePoint = std::chrono::system_clock::time_point;

  CollectionTimeMap() = default;
  CollectionTimeMap(const CollectionTimeMap& other);
  CollectionTimeMap(CollectionTimeMap&& other) noexcept;
  CollectionTimeMap& operator=(const CollectionTimeMap& other);
  CollectionTimeMap& operator=(CollectionTimeMap&& other) noexcept;

  // A later time under the same OID replaces the earlier.
  void Store(std::string_view oid, TimePoint time);
  // Store for the name of each item, under one lock.
  template <class Items, class NameOf>
  void StoreEach(const Items& items, NameOf name_of, TimePoint time) {
    std::lock_guard lock(mutex_);
    for (const auto& item : items) Append(name_of(item), time);
  }
  std::optional<TimePoint> Load(std::string_view oid) const;
  std::size_t Size() const;
  // Each OID once, with its latest time, in the order first stored.
  std::vector<std::pair<std::string, TimePoint>> Entries() const;

 private:
  struct Entry {
    std::uint32_t Offset;  // into names_
    std::uint32_t Length;
    std::uint32_t Time;  // into times_
  };
  void Append(std::string_view oid, TimePoint time);
  std::string_view Name(const Entry& entry) const { return {names_.data() + entry.Offset, entry.Length}; }

  mutable std::mutex mutex_;
  std::string names_;
  std::vector<Entry> entries_;
  std::vector<TimePoint> times_;
};

// One log field: a key and a text, number or boolean value.
struct LogField {
  std::string key;
  std::variant<std::string, double, std::int64_t, std::uint32_t, bool> value;
};

// The figures of one SNMP request. A new record is all zero and empty.
struct SNMPRawMetrics {
  std::string SourceOID;  // the key of the polling statistics
  double PacketsSent = 0;
  double PacketsReceived = 0;
  double RetriesSeen = 0;
  double NumRequests = 0;
  double OidsSeen = 0;
  std::chrono::nanoseconds Duration{};
  std::chrono::nanoseconds TimeInQueue{};
  std::string QueryType;  // "get", "get-all", "walk", "get-bulk", ...
  std::string ErrorBeforeFallback;
  std::vector<std::string> FellBackOids;
  std::string Group;
  std::int64_t MaxOids = 0;
  std::uint32_t MaxRepetitions = 0;
  std::chrono::nanoseconds Timeout{};
  std::int64_t Retries = 0;
  bool Success = false;
  bool TookTooLong = false;
  std::string FailureReason;
  CollectionTimeMap CollectionTimes;

  std::size_t CollectionTimesLen() const { return CollectionTimes.Size(); }

  // The collection time stored under exactly oid.
  std::optional<CollectionTimeMap::TimePoint> CollectionTimeForOID(std::string_view oid) const {
    return CollectionTimes.Load(oid);
  }

  // "num_requests", "packets_sent", "packets_received", "retries_seen",
  // "oids_seen", "query_type", "fell_back_oids" (the first five, joined by
  // ","), "error_before_fallback", "max_oids", "max_repetitions", "retries",
  // "success", "took_too_long", "failure_reason"; then "group" when set and
  // "collection_times" ("oid=RFC 3339 time" items joined by ",") when any.
  std::vector<LogField> ToLogFields() const;
};

// The errors' texts joined by ",".
std::string JoinErrs(const std::vector<kit::errors::Error>& errs);

}  // namespace zendor::metrics
