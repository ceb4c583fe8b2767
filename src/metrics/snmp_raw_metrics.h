#pragma once

#include <chrono>
#include <cstddef>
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
// concurrent use. A walk stores every name it receives, so names are kept
// front-coded in one buffer: each as the length it shares with the name before
// it and the bytes that differ, a few bytes for neighbouring OIDs. Names stored
// one after another with one time share one time entry. Storing allocates
// nothing once the buffers have grown; reads decode the names in order.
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
  // Names stored one after another with one time.
  struct Run {
    std::size_t Count = 0;
    TimePoint Time;
  };
  void Append(std::string_view oid, TimePoint time);
  // Calls visit(name, time) for each name stored, in order.
  template <class Visit>
  void ForEach(Visit visit) const;

  mutable std::mutex mutex_;
  std::string coded_;  // per name: shared length, differing length (varints), differing bytes
  std::string last_;   // the last name stored, which the next is coded against
  std::vector<Run> runs_;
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
