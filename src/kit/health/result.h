#pragma once

#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/kit/gotext/time.h"
#include "lib/kit/runtime/clock.h"
#include "logger/level.h"

namespace zendor::kit::health {

using Status = std::string;

inline constexpr std::string_view StatusOk = "ok";                    // every check passed
inline constexpr std::string_view StatusFailing = "failing";          // a check failed, or cancelled
inline constexpr std::string_view StatusTimeout = "timeout";          // the time limit passed
inline constexpr std::string_view StatusInitializing = "initializing";  // no run yet, or stopped
inline constexpr std::string_view StatusOldResult = "old_result";     // the cached result is too old

// The outcome of one run of the checks.
struct Result {
  runtime::Clock::TimePoint Timestamp;  // when the run ended
  health::Status Status;
  std::map<std::string, std::string> Failures;  // check name to error text
  std::map<std::string, nlohmann::json> Details;
};

// {"timestamp", "status", "failures", "details"} in that order; the two maps
// only when not empty, their keys sorted; the time as RFC 3339 with up to
// nine fraction digits. Throws nlohmann::json::exception for text that is
// not UTF-8.
std::string MarshalResult(const Result& result);
// The same with the time given as shown (the zero time included).
std::string MarshalResult(const Result& result, const gotext::Time& timestamp);

// The serving status of the standard gRPC health-checking protocol.
enum class ServingStatus { kUnknown = 0, kServing = 1, kNotServing = 2 };

// SERVING for "ok", UNKNOWN for "old_result", NOT_SERVING otherwise.
ServingStatus ServingStatusOf(std::string_view status);

// The level of the log line on a change to status: info for "ok" and
// "initializing", warn for "old_result", error otherwise.
logger::Level DefaultLogLevelFunc(std::string_view status);

}  // namespace zendor::kit::health
