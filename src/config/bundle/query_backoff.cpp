/*
 * Draws jittered backoff waits, and the process-wide uniform draws that feed them.
 */
#include "config/bundle/query_backoff.h"

#include <mutex>
#include <random>

namespace zendor::config {

using std::chrono::nanoseconds;

std::optional<nanoseconds> QueryBackoff::Next(nanoseconds elapsed) {
  // With a 500 ms interval and a draw of 0.2, the wait is 350 ms; the interval then becomes 750
  // ms.
  const auto wait = std::chrono::duration_cast<nanoseconds>(interval_ * (0.5 + random_()));
  interval_ = std::min<nanoseconds>(
      std::chrono::duration_cast<nanoseconds>(interval_ * kMultiplier), kMaxInterval);
  if (elapsed + wait > kMaxElapsed) return std::nullopt;
  return wait;
}

QueryBackoff::Random DefaultRandom() {
  return [] {
    // One mutex guards the shared generator for all callers.
    static std::mutex mu;
    static std::mt19937_64 generator{std::random_device{}()};
    std::lock_guard lock(mu);
    return std::uniform_real_distribution<double>(0, 1)(generator);
  };
}

}  // namespace zendor::config
