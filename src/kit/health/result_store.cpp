/*
 * Holds the latest cached result: its status, HTTP code, gRPC status and pre-encoded JSON, so
 * readers only load a pointer. Store builds the full entry from a Result and logs when the status
 * changes. Latest returns the entry, or a shared "old_result" entry when there is none or it is
 * older than max_age. Reset stores "initializing".
 */
#include "kit/health/result_store.h"

#include "lib/kit/errors/error.h"

namespace zendor::kit::health {
namespace {

constexpr int kHTTPOk = 200;
constexpr int kHTTPServiceUnavailable = 503;

// Built once and shared. Its Status is "initializing", so a result stored after expiry is compared
// against that, while its JSON says "old_result" with the zero time.
const std::shared_ptr<const CachedResult>& Expired() {
  static const auto expired = std::make_shared<const CachedResult>(CachedResult{
      .Status = Status(StatusInitializing),
      .HTTPStatus = kHTTPServiceUnavailable,
      .JSON = MarshalResult({.Timestamp = {}, .Status = Status(StatusOldResult), .Failures = {},
                             .Details = {}},
                            gotext::ZeroTime()),
      .GRPC = ServingStatus::kUnknown,
      .When = {}});
  return expired;
}

template <class... KV>
void LogAt(const logger::Logger& log, logger::Level level, std::string_view message,
           const KV&... kv) {
  switch (level) {
    case logger::Level::Trace:
      return log.Trace(message, kv...);
    case logger::Level::Debug:
      return log.Debug(message, kv...);
    case logger::Level::Info:
      return log.Info(message, kv...);
    case logger::Level::Warn:
      return log.Warn(message, kv...);
    default:
      // Levels other than those listed, Error included, are logged as errors with an empty error
      // value.
      return log.Error(message, errors::Error(), kv...);
  }
}

}  // namespace

ResultStore::ResultStore(logger::Logger logger, LevelFunc level_fn,
                         std::chrono::nanoseconds max_age, const runtime::Clock& clock)
    : logger_(std::move(logger)), level_fn_(std::move(level_fn)), max_age_(max_age), clock_(&clock) {}

std::shared_ptr<const CachedResult> ResultStore::Latest() const {
  auto latest = latest_.load();
  // Example with a 60s max age and When at 0: at now = 60s the entry is served, and at 60s + 1ns
  // it has expired.
  if (!latest || latest->When + max_age_ < clock_->Now()) return Expired();
  return latest;
}

void ResultStore::Store(const Result& result) {
  // Read before replacing, so the change check compares against what is served now, with an
  // expired entry counting as "initializing".
  const auto current = Latest();
  auto next = std::make_shared<CachedResult>();
  next->Status = result.Status;
  next->When = result.Timestamp;
  next->GRPC = ServingStatusOf(result.Status);
  next->HTTPStatus = result.Status == StatusOk ? kHTTPOk : kHTTPServiceUnavailable;
  try {
    next->JSON = MarshalResult(result);
  } catch (const nlohmann::json::exception& e) {
    logger_.Error("Could not marshall health response", errors::New(e.what()));
    // On an encoding failure the entry is still stored with its status and gRPC value, but HTTP is
    // forced to 503.
    next->HTTPStatus = kHTTPServiceUnavailable;
  }
  if (current->Status != next->Status) {
    // The replace handler substitutes invalid UTF-8, so dumping failure text for the log cannot
    // throw.
    const std::string failures = nlohmann::json(result.Failures).dump(
        -1, ' ', false, nlohmann::json::error_handler_t::replace);
    LogAt(logger_, level_fn_(next->Status), "Health check is " + next->Status,
          "old_health_status", current->Status, "new_health_status", next->Status,
          "health_failures", failures);
  }
  // Published with an atomic store, so Latest needs no lock.
  latest_.store(std::move(next));
}

// Stamped with the current time, so "initializing" is served for max_age like any other result.
void ResultStore::Reset() {
  Store({.Timestamp = clock_->Now(), .Status = Status(StatusInitializing), .Failures = {},
         .Details = {}});
}

}  // namespace zendor::kit::health
