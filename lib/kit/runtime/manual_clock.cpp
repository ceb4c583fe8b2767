/*
 * Implements a test clock whose time and pending timers live in one State shared under a mutex.
 * AfterFunc files each callback in a map ordered by due time, then by arming order. It returns a
 * timer that holds only a weak reference to the state, so Stop after the clock is gone does
 * nothing. Advance takes the earliest due callback off the map under the lock and runs it with the
 * lock released, so callbacks may arm or stop timers. BlockUntilPending waits on a condition
 * variable that AfterFunc notifies.
 */
#include "lib/kit/runtime/manual_clock.h"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

namespace zendor::kit::runtime {

struct ManualClock::State {
  using Key = std::pair<TimePoint, std::uint64_t>;  // due time, then creation order

  mutable std::mutex mu;
  mutable std::condition_variable timers_changed;
  TimePoint now;
  // Breaks ties: two timers due at the same instant run in the order they were armed.
  std::uint64_t next_order = 0;
  std::map<Key, std::function<void()>> timers;
};

namespace {

class ManualTimer final : public Timer::Impl {
 public:
  ManualTimer(std::weak_ptr<ManualClock::State> state, ManualClock::State::Key key)
      : state_(std::move(state)), key_(key) {}

  bool Stop() override {
    auto state = state_.lock();
    if (!state) return false;
    // Declared before the lock, so the callback and its captures are destroyed only after the
    // mutex is released.
    std::function<void()> fn;  // destroyed outside the lock
    std::lock_guard lock(state->mu);
    auto it = state->timers.find(key_);
    if (it == state->timers.end()) return false;
    fn = std::move(it->second);
    state->timers.erase(it);
    return true;
  }

 private:
  std::weak_ptr<ManualClock::State> state_;
  ManualClock::State::Key key_;
};

}  // namespace

ManualClock::ManualClock(TimePoint start) : state_(std::make_shared<State>()) {
  state_->now = start;
}

ManualClock::~ManualClock() = default;

Clock::TimePoint ManualClock::Now() const {
  std::lock_guard lock(state_->mu);
  return state_->now;
}

Timer ManualClock::AfterFunc(Duration d, std::function<void()> fn) const {
  State::Key key;
  {
    std::lock_guard lock(state_->mu);
    // A negative d is clamped to zero, so the timer is due at the current time and runs at the
    // next Advance.
    key = {SaturatingAdd(state_->now, std::max(d, Duration::zero())), state_->next_order++};
    state_->timers.emplace(key, std::move(fn));
  }
  state_->timers_changed.notify_all();
  return Timer(std::make_unique<ManualTimer>(state_, key));
}

void ManualClock::Advance(Duration d) {
  TimePoint target;
  {
    std::lock_guard lock(state_->mu);
    target = SaturatingAdd(state_->now, d);
  }
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard lock(state_->mu);
      auto first = state_->timers.begin();
      // Nothing is left due by target, so time settles at target; max keeps time from moving
      // backward.
      if (first == state_->timers.end() || first->first.first > target) {
        state_->now = std::max(state_->now, target);
        break;
      }
      // Now() reads this timer's due time while it runs, so with timers due at +1s and +3s,
      // Advance(5s) shows +1s, then +3s, then ends at +5s.
      state_->now = std::max(state_->now, first->first.first);
      fn = std::move(first->second);
      state_->timers.erase(first);
    }
    // Runs without the lock, so a callback may arm a timer; one due by target still runs in this
    // same Advance.
    fn();
  }
}

std::size_t ManualClock::PendingTimers() const {
  std::lock_guard lock(state_->mu);
  return state_->timers.size();
}

void ManualClock::BlockUntilPending(std::size_t n, std::chrono::nanoseconds timeout) const {
  std::unique_lock lock(state_->mu);
  // The predicate is checked before waiting, so this returns at once when n timers already wait;
  // it gives false only if fewer remain at the timeout.
  if (state_->timers_changed.wait_for(lock, timeout,
                                      [&] { return state_->timers.size() >= n; })) {
    return;
  }
  throw std::runtime_error("ManualClock: " + std::to_string(state_->timers.size()) +
                           " timers pending after " +
                           std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count()) +
                           " ms, waiting for " + std::to_string(n));
}

}  // namespace zendor::kit::runtime
