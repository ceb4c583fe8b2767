/*
 * Turns a Result into the JSON that is served, and maps status text to a gRPC serving status and
 * to a log level. Statuses are compared as exact text, so an unknown status counts as not serving
 * and logs at error.
 */
#include "kit/health/result.h"

namespace zendor::kit::health {

std::string MarshalResult(const Result& result) {
  // Converts the clock's time point to nanoseconds in UTC, so the RFC 3339 text keeps full
  // precision.
  return MarshalResult(result, gotext::InUTC(std::chrono::time_point_cast<std::chrono::nanoseconds>(
                                   result.Timestamp)));
}

std::string MarshalResult(const Result& result, const gotext::Time& timestamp) {
  nlohmann::ordered_json json = {{"timestamp", gotext::FormatRFC3339Nano(timestamp)},
                                 {"status", result.Status}};
  // The maps are added only when not empty, so a passing run's JSON has just the timestamp and
  // status.
  if (!result.Failures.empty()) json["failures"] = result.Failures;
  if (!result.Details.empty()) json["details"] = result.Details;
  return json.dump();
}

ServingStatus ServingStatusOf(std::string_view status) {
  if (status == StatusOk) return ServingStatus::kServing;
  if (status == StatusOldResult) return ServingStatus::kUnknown;
  return ServingStatus::kNotServing;
}

logger::Level DefaultLogLevelFunc(std::string_view status) {
  if (status == StatusOk || status == StatusInitializing) return logger::Level::Info;
  if (status == StatusOldResult) return logger::Level::Warn;
  return logger::Level::Error;
}

}  // namespace zendor::kit::health
