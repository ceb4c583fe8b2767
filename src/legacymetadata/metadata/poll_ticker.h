#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/kit/runtime/channel.h"
#include "lib/kit/runtime/clock.h"
#include "lib/kit/runtime/context.h"

// The interface-metadata poll schedule of a device: a fixed phase inside the
// interval, from a hash of the device's name, so that devices spread over
// the interval and keep their place across restarts.
namespace zendor::legacymetadata::metadata {

using TimePoint = kit::runtime::Clock::TimePoint;
using Duration = std::chrono::nanoseconds;

inline constexpr Duration kMinEarlyPoll = std::chrono::seconds(1);
inline constexpr Duration kMaxEarlyPoll = std::chrono::seconds(300);
// Taken in place of an interval of zero or less.
inline constexpr Duration kDefaultPollInterval = std::chrono::hours(3);

class PollTicker {
 public:
  PollTicker() = default;
  // Each element is the time a poll fell due. Holds at most one: a tick
  // waits while the previous one is untaken, so none is lost.
  const kit::runtime::Channel<TimePoint>& C() const { return c_; }

 private:
  friend PollTicker NewPollTicker(kit::runtime::Context, const kit::runtime::Clock&, Duration,
                                  bool, std::string);
  kit::runtime::Channel<TimePoint> c_{1};
};

// Starts the schedule's task, which ends with ctx: with poll_early one tick
// 1 to 300 s from now, then a tick at the device's phase of every interval
// counted from the Unix epoch. clock must outlive the task.
PollTicker NewPollTicker(kit::runtime::Context ctx, const kit::runtime::Clock& clock,
                         Duration normal_duration, bool poll_early, std::string device_name);

// 64-bit FNV-1a of the name's bytes.
std::uint64_t Hash(std::string_view name);
// Hash modulo the interval; 0 for an interval of zero or less.
Duration OffsetForName(std::string_view name, Duration interval);
// The first time after now at offset within an interval; now itself for an
// interval of zero or less.
TimePoint FindNextAlignedTime(const kit::runtime::Clock& clock, Duration interval,
                              Duration offset);
// min + key modulo (max - min + 1). A max below min is a failed assertion.
Duration EarlyPollDelay(std::uint64_t key, Duration min, Duration max);

}  // namespace zendor::legacymetadata::metadata
