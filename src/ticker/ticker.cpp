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
  kit::runtime::Timer timer;
};

namespace {

// Arms the timer for the tick due at `due`; each tick arms the next one. A
// tick that comes late skips the ticks it missed.
void Arm(const std::shared_ptr<Ticker::State>& state, Ticker::TimePoint due) {
  const auto now = state->clock.Now();
  if (due <= now) due += state->period * ((now - due) / state->period + 1);
  std::weak_ptr<Ticker::State> weak = state;
  std::lock_guard lock(state->mu);
  if (state->stopped) return;
  state->timer = state->clock.AfterFunc(due - now, [weak, due] {
    auto state = weak.lock();
    if (!state) return;
    state->ticks.TrySend(state->clock.Now());
    Arm(state, due + state->period);
  });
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
  Arm(state, kit::runtime::SaturatingAdd(state->clock.Now(), state->period));
}

const kit::runtime::Channel<Ticker::TimePoint>& Ticker::C() const { return state_->ticks; }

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
