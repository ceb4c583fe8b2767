#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "lib/kit/runtime/task_fwd.h"

namespace zendor::kit::errors {
class Error;
}  // namespace zendor::kit::errors

namespace zendor::kit::runtime {

class Context;

// A pending AfterFunc. Destroying the handle stops the timer.
class Timer {
 public:
  class Impl {
   public:
    virtual ~Impl() = default;
    virtual bool Stop() = 0;
  };

  Timer() = default;
  explicit Timer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
  Timer(Timer&&) noexcept = default;
  Timer& operator=(Timer&& other) noexcept;
  ~Timer() { Stop(); }

  // True when the function had not started and now never will. Does not wait
  // for a function that is already running.
  bool Stop();

 private:
  std::unique_ptr<Impl> impl_;
};

// Wall time and timers. Code with times or timeouts takes a Clock so that tests
// drive it with a ManualClock instead of sleeping.
class Clock {
 public:
  using TimePoint = std::chrono::system_clock::time_point;
  using Duration = std::chrono::nanoseconds;

  virtual ~Clock() = default;

  virtual TimePoint Now() const = 0;

  // Runs fn once after d (at the first opportunity when d <= 0), never inside
  // AfterFunc itself: on a runtime thread for the real clock, inside Advance
  // for a ManualClock. fn must be short and must not block.
  [[nodiscard]] virtual Timer AfterFunc(Duration d, std::function<void()> fn) const = 0;

  // Waits for d. Gives ctx.Err() when ctx has ended by the time the wait is
  // over, even if d had passed first: no sleep succeeds after its context's
  // end has returned.
  virtual Task<errors::Error> Sleep(Context ctx, Duration d) const;
};

// The system clock; its timers run on the process runtime, on the loop of the
// thread that arms them when it runs one.
const Clock& RealClock();

// t + d and a - b held at the bounds of their type instead of overflowing: a
// timeout read from outside may be as large as its type allows, and a
// deadline built from it must then lie at the end of time, not before now.
Clock::TimePoint SaturatingAdd(Clock::TimePoint t, Clock::Duration d);
Clock::Duration SaturatingSub(Clock::TimePoint a, Clock::TimePoint b);

}  // namespace zendor::kit::runtime
