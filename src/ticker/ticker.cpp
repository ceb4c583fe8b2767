/*
 * Ticker state is shared with timer callbacks, which reach it only through weak pointers, so a
 * destroyed ticker silences them. Start sleeps out the delay, marks the state started and arms a
 * timer one period on, and each firing sends a tick and arms the next. Rephase bumps the schedule
 * counter so callbacks of earlier schedules stand down, and Stop sets stopped and stops the
 * current timer.
 */
#include "ticker/ticker.h"

#include <mutex>

#include "lib/kit/runtime/clock.h"
#include "lib/kit/runtime/task.h"
#include "ticker/delay.h"

namespace zendor::ticker {

using std::chrono::nanoseconds;

struct Ticker::State {
  State(const kit::runtime::Clock& c, nanoseconds p, nanoseconds d)
      : clock(c), period(p), delay(d) {}

  const kit::runtime::Clock& clock;
  const nanoseconds period;
  const nanoseconds delay;
  const kit::runtime::Channel<TimePoint> ticks{1};

  std::mutex mu;
  bool stopped = false;
  bool started = false;
  // Counts the schedules: a timer of an earlier one neither ticks nor arms.
  std::uint64_t schedule = 0;
  kit::runtime::Timer timer;
};

namespace {

// Arms the timer of schedule for the tick due at `due`; each tick arms the
// next one. A tick that comes late skips the ticks it missed.
void Arm(const std::shared_ptr<Ticker::State>& state, Ticker::TimePoint due,
         std::uint64_t schedule) {
  const auto now = state->clock.Now();
  // Worked example: period 10 s, due at 10 s, now at 35 s gives 25 / 10 + 1 = 3 periods, so due
  // moves to 40 s. A due exactly at now moves one whole period on, so AfterFunc never gets a zero
  // wait.
  if (due <= now) due += state->period * ((now - due) / state->period + 1);
  // The callback captures only a weak pointer, so a pending timer does not keep the state alive
  // after the ticker is gone.
  std::weak_ptr<Ticker::State> weak = state;
  std::lock_guard lock(state->mu);
  // This is checked under the lock, so a Stop or Rephase that ran meanwhile keeps this stale
  // schedule from arming again.
  if (state->stopped || state->schedule != schedule) return;
  state->timer = state->clock.AfterFunc(due - now, [weak, due, schedule] {
    auto state = weak.lock();
    if (!state) return;
    {
      std::lock_guard lock(state->mu);
      if (state->stopped || state->schedule != schedule) return;
    }
    state->ticks.TrySend(state->clock.Now());
    // The next timer is armed from the planned due and not from now, so ticks stay on the period
    // grid even when a callback runs late.
    Arm(state, due + state->period, schedule);
  });
}

// Starts a new schedule: a tick now, the next one period later.
void Rephase(const std::shared_ptr<Ticker::State>& state) {
  kit::runtime::Timer earlier;
  std::uint64_t schedule = 0;
  {
    std::lock_guard lock(state->mu);
    if (state->stopped || !state->started) return;
    schedule = ++state->schedule;
    // The old timer is moved out under the lock and stopped outside it. If its callback is already
    // running, it finds the new schedule number and neither ticks nor arms.
    earlier = std::move(state->timer);
  }
  earlier.Stop();
  const auto now = state->clock.Now();
  state->ticks.TrySend(now);
  Arm(state, now + state->period, schedule);
}

}  // namespace

Ticker::Ticker(const Interval& interval, const kit::runtime::Clock& clock) {
  nanoseconds delay = interval.InitialDelay();
  if (delay == nanoseconds::zero() || !Delay.load()) delay = nanoseconds{1};
  state_ = std::make_shared<State>(clock, interval.Period, delay);
}

Ticker& Ticker::operator=(Ticker&& other) noexcept {
  if (this != &other) {
    Stop();
    state_ = std::move(other.state_);
  }
  return *this;
}

Ticker::~Ticker() { Stop(); }

kit::runtime::Task<void> Ticker::Start(kit::runtime::Context ctx) {
  const std::shared_ptr<State> state = state_;
  co_await state->clock.Sleep(ctx, state->delay);
  std::uint64_t schedule = 0;
  {
    std::lock_guard lock(state->mu);
    state->started = true;
    schedule = state->schedule;
  }
  // SaturatingAdd keeps Now plus a very long period from overflowing the time point.
  Arm(state, kit::runtime::SaturatingAdd(state->clock.Now(), state->period), schedule);
}

const kit::runtime::Channel<Ticker::TimePoint>& Ticker::C() const { return state_->ticks; }

std::function<void()> Ticker::Rephaser() const {
  return [weak = std::weak_ptr<State>(state_)] {
    if (auto state = weak.lock()) Rephase(state);
  };
}

void Ticker::Stop() {
  if (!state_) return;
  kit::runtime::Timer timer;
  {
    std::lock_guard lock(state_->mu);
    state_->stopped = true;
    timer = std::move(state_->timer);
  }
  timer.Stop();
}

Ticker New(const Interval& interval, const kit::runtime::Clock& clock) {
  return Ticker(interval, clock);
}

}  // namespace zendor::ticker
