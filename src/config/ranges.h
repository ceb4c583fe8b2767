#pragma once

#include <chrono>
#include <cstdint>
#include <limits>
#include <string_view>

namespace zendor::kit::errors {
class Error;
}  // namespace zendor::kit::errors

// The bounds of every number that reaches a device, a report or a request
// from outside: the YAML documents, the control requests and the discovery
// requests read the same table, so a value refused by one is refused by all.
// docs/configuration.md lists it; keep the two in step.
namespace zendor::config {

// [Min, Max]. When ZeroUnset, 0 is taken too; in a settings block it means
// "unset": the next layer, finally the built-in default, gives the value.
template <class T>
struct Range {
  T Min;
  T Max;
  bool ZeroUnset = false;
};

using CountRange = Range<int64_t>;
using DurationRange = Range<std::chrono::nanoseconds>;

namespace ranges {

using namespace std::chrono_literals;

inline constexpr DurationRange kSnmpTimeout{10ms, 1h, true};
inline constexpr CountRange kSnmpRetries{0, 10};
// Each worker holds a socket: the cap keeps one device from taking the
// process's descriptors.
inline constexpr CountRange kSnmpWorkers{1, 64, true};
// One name of every GET is sysUpTime.0.
inline constexpr CountRange kSnmpMaxOids{2, 128, true};
inline constexpr CountRange kSnmpMaxRepetitions{1, 1000, true};
inline constexpr CountRange kSnmpNonRepeaters{0, 128};
inline constexpr CountRange kPingCount{1, 100, true};
inline constexpr DurationRange kPingInterval{10ms, 1h, true};
inline constexpr DurationRange kPingTimeout{10ms, 1h, true};
inline constexpr DurationRange kGnmiTimeout{10ms, 1h, true};
inline constexpr DurationRange kMetadataPollingInterval{1s, 24h, true};
// Reports and sources; 0 is "no interval", which validation names.
inline constexpr DurationRange kInterval{1s, 24h, true};
// Polls between two fetches of a joined table's index or group; 0 and 1
// fetch at every poll.
inline constexpr CountRange kJoinRefresh{0, std::numeric_limits<int32_t>::max()};
// Timeouts and retries that a discovery or a connection test gives whole,
// with no settings layer below.
inline constexpr DurationRange kRequestTimeout{10ms, 1h};
inline constexpr CountRange kRequestRetries{0, 10};
// Each export worker keeps its own buffer of waiting lines and its own
// connection; 0 is one worker.
inline constexpr CountRange kExportWorkers{1, 64, true};
// Each scanner worker is a task with its own SNMP client; 0 is refused once
// there are clusters to scan.
inline constexpr CountRange kDiscoveryWorkers{1, 1024, true};
// Scans back to back would keep the walked ranges busy. The default is 24h;
// 0 written in the file scans once.
inline constexpr DurationRange kDiscoveryInterval{1min, 24h, true};
// How long the diagnostics request profiles the process.
inline constexpr DurationRange kProfileDuration{0s, 1h};

}  // namespace ranges

// "<key>: <value> is out of range [<min>, <max>]" when value lies outside
// range, durations as duration texts; none otherwise.
kit::errors::Error CheckRange(std::string_view key, int64_t value, const CountRange& range);
kit::errors::Error CheckRange(std::string_view key, std::chrono::nanoseconds value,
                              const DurationRange& range);

}  // namespace zendor::config
