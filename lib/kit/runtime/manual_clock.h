#pragma once

#include <cstddef>
#include <memory>

#include "lib/kit/runtime/clock.h"

namespace zendor::kit::runtime {

// A clock for tests: time moves only with Advance. Copies are not allowed;
// timers may outlive it (they then never fire).
class ManualClock : public Clock {
 public:
  explicit ManualClock(TimePoint start = TimePoint(std::chrono::hours(24 * 365 * 50)));
  ManualClock(const ManualClock&) = delete;
  ManualClock& operator=(const ManualClock&) = delete;
  ~ManualClock() override;

  TimePoint Now() const override;
  Timer AfterFunc(Duration d, std::function<void()> fn) const override;

  // Moves time forward by d and runs, on the calling thread and earliest first,
  // every timer that falls due; Now() reads each timer's due time while it runs.
  // A timer whose d was <= 0 runs at the next Advance (Advance(0) included).
  void Advance(Duration d);

  // Timers waiting to fire.
  std::size_t PendingTimers() const;

  // Blocks the calling thread (never a runtime thread) until at least n timers
  // wait: a test advances time only once the tasks under test are asleep.
  void BlockUntilPending(std::size_t n) const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace zendor::kit::runtime
