#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "lib/kit/runtime/channel.h"
#include "lib/kit/runtime/clock.h"
#include "lib/kit/runtime/context.h"
#include "lib/kit/runtime/task_fwd.h"
#include "ticker/interval.h"

namespace zendor::ticker {

// Runs a poll loop's schedule: waits out the interval's initial delay, then
// ticks once per period. Belongs to the one task that runs the loop; stop it
// on every way out of the loop (destroying it stops it too).
class Ticker {
 public:
  using TimePoint = kit::runtime::Clock::TimePoint;

  Ticker(Ticker&&) noexcept = default;
  Ticker& operator=(Ticker&&) noexcept;
  ~Ticker();

  // Waits until the initial delay has passed or ctx has ended, whichever comes
  // first, then starts ticking; also when ctx ended (callers test it next).
  // The first tick comes one period after Start returns.
  kit::runtime::Task<void> Start(kit::runtime::Context ctx);

  // The ticks, with the clock's time of each. Holds at most one: a tick that
  // finds the previous one still unreceived is dropped, so an overrunning
  // loop never catches up on missed ticks.
  const kit::runtime::Channel<TimePoint>& C() const;

  // What moves the schedule: once called, the ticker ticks at once and then
  // one period apart from then on. Safe from any task; nothing once the
  // ticker has stopped or before it has started.
  std::function<void()> Rephaser() const;

  void Stop();

  struct State;

 private:
  Ticker(const Interval& interval, const kit::runtime::Clock& clock);
  friend Ticker New(const Interval& interval, const kit::runtime::Clock& clock);

  std::shared_ptr<State> state_;
};

// A ticker on the interval's period. Its initial delay is the interval's, but
// 1 ns (the shortest wait) when that is zero or delays are switched off.
// clock must outlive the ticker.
Ticker New(const Interval& interval, const kit::runtime::Clock& clock = kit::runtime::RealClock());

}  // namespace zendor::ticker
