#pragma once

#include <chrono>
#include <functional>
#include <optional>

namespace zendor::config {

// The waits between attempts of a device-profile query: the interval starts
// at 500 ms and grows by half after each wait up to 60 s; each wait is drawn
// uniformly between half and one and a half times the interval; no attempt
// starts more than 15 minutes after the first. Used by one task.
class QueryBackoff {
 public:
  // A number in [0, 1).
  using Random = std::function<double()>;

  static constexpr std::chrono::milliseconds kInitialInterval{500};
  static constexpr double kMultiplier = 1.5;
  static constexpr std::chrono::seconds kMaxInterval{60};
  static constexpr std::chrono::minutes kMaxElapsed{15};

  explicit QueryBackoff(Random random) : random_(std::move(random)) {}

  // The wait before the next attempt, given the time since the first attempt
  // began; nothing once that attempt would start after kMaxElapsed.
  std::optional<std::chrono::nanoseconds> Next(std::chrono::nanoseconds elapsed);

 private:
  Random random_;
  std::chrono::nanoseconds interval_ = kInitialInterval;
};

// Uniform draws from one generator of the process; safe for concurrent use.
QueryBackoff::Random DefaultRandom();

}  // namespace zendor::config
