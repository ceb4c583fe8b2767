#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "kit/health/result.h"
#include "lib/kit/runtime/clock.h"
#include "logger/logger.h"

namespace zendor::kit::health {

// The forms a result is served in, made once per run.
struct CachedResult {
  health::Status Status;
  int HTTPStatus = 0;
  std::string JSON;
  ServingStatus GRPC = ServingStatus::kUnknown;
  runtime::Clock::TimePoint When;
};

using LevelFunc = std::function<logger::Level(std::string_view status)>;

// Keeps the latest result, replaced whole so that readers need no lock.
class ResultStore {
 public:
  ResultStore(logger::Logger logger, LevelFunc level_fn, std::chrono::nanoseconds max_age,
              const runtime::Clock& clock);

  // Replaces the latest result, logging a change of status.
  void Store(const Result& result);

  // Stores an "initializing" result of now.
  void Reset();

  // The latest result, or the "old_result" one (HTTP 503, UNKNOWN) when
  // there is none or it is older than max_age.
  std::shared_ptr<const CachedResult> Latest() const;

 private:
  logger::Logger logger_;
  LevelFunc level_fn_;
  std::chrono::nanoseconds max_age_;
  const runtime::Clock* clock_;
  std::atomic<std::shared_ptr<const CachedResult>> latest_;
};

}  // namespace zendor::kit::health
