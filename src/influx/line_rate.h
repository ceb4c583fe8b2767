#pragma once

#include <chrono>
#include <cstddef>
#include <optional>

#include "lib/kit/runtime/clock.h"

namespace zendor::influx {

// The lines a second coming in, over the last one to two windows: enough to
// tell how soon a buffer fills, without keeping every arrival.
class LineRate {
 public:
  using TimePoint = kit::runtime::Clock::TimePoint;
  static constexpr std::chrono::seconds kWindow{10};

  void Count(TimePoint now, std::size_t lines) {
    if (!current_start_) current_start_ = now;
    if (now - *current_start_ >= kWindow) {
      previous_start_ = current_start_;
      previous_lines_ = current_lines_;
      current_start_ = now;
      current_lines_ = 0;
    }
    current_lines_ += lines;
  }

  // Nothing until a second has been seen.
  std::optional<double> PerSecond(TimePoint now) const {
    if (!current_start_) return std::nullopt;
    const TimePoint since = previous_start_.value_or(*current_start_);
    const std::chrono::duration<double> span = now - since;
    if (span < std::chrono::seconds(1)) return std::nullopt;
    return static_cast<double>(previous_lines_ + current_lines_) / span.count();
  }

 private:
  std::optional<TimePoint> previous_start_;
  std::optional<TimePoint> current_start_;
  std::size_t previous_lines_ = 0;
  std::size_t current_lines_ = 0;
};

}  // namespace zendor::influx
