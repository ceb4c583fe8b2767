#pragma once

#include <chrono>
#include <memory>

#include "lib/kit/runtime/clock.h"
#include "ticker/randomizer.h"

namespace zendor::ticker {

// A poll period and the initial delay before its first run.
class Interval {
 public:
  Interval() = default;
  // No initial delay.
  explicit Interval(std::chrono::nanoseconds period) : Period(period) {}

  std::chrono::nanoseconds Period{0};

  std::chrono::nanoseconds InitialDelay() const { return delay_; }

 private:
  friend class IntervalFactory;
  std::chrono::nanoseconds delay_{0};
};

// Makes intervals with random initial delays. Shared by every device; safe for
// concurrent use.
class IntervalFactory {
 public:
  // An interval of period (> 0). Without delays (wanted false, or Delay
  // cleared) its delay is 0. Otherwise the delay is drawn in [0, period), up to
  // 10 times, until the first run it plans (now + delay) is not near a
  // boundary of the period; after 10 near draws the tenth is kept.
  Interval NewIntervalWithRandomDelay(std::chrono::nanoseconds period, bool wanted) const;

 private:
  IntervalFactory(std::shared_ptr<Randomizer> randomizer, const kit::runtime::Clock& clock)
      : randomizer_(std::move(randomizer)), clock_(&clock) {}
  friend IntervalFactory NewIntervalFactory(std::shared_ptr<Randomizer>,
                                            const kit::runtime::Clock&);

  std::shared_ptr<Randomizer> randomizer_;
  const kit::runtime::Clock* clock_;
};

// clock gives the wall-clock time that first runs are planned against and
// must outlive the factory.
IntervalFactory NewIntervalFactory(std::shared_ptr<Randomizer> randomizer,
                                   const kit::runtime::Clock& clock = kit::runtime::RealClock());

}  // namespace zendor::ticker
