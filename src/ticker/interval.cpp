#include "ticker/interval.h"

#include "ticker/delay.h"

namespace zendor::ticker {

using std::chrono::nanoseconds;
using std::chrono::seconds;

namespace {

// Whether t lies within BoundaryClearance of a multiple of period, counted in
// whole seconds from the Unix epoch. Never for periods below three clearances.
bool NearBoundary(kit::runtime::Clock::TimePoint t, nanoseconds period) {
  if (period < 3 * BoundaryClearance) return false;
  const std::int64_t cycle = std::chrono::duration_cast<seconds>(period).count();
  std::int64_t r = std::chrono::floor<seconds>(t.time_since_epoch()).count() % cycle;
  if (r < 0) r += cycle;
  const std::int64_t clearance = BoundaryClearance.count();
  const std::int64_t far_edge = std::chrono::duration_cast<seconds>(period - BoundaryClearance).count();
  return r < clearance || r > far_edge;
}

}  // namespace

Interval IntervalFactory::NewIntervalWithRandomDelay(nanoseconds period, bool wanted) const {
  Interval interval(period);
  if (!Delay.load() || !wanted) return interval;
  constexpr int kMaxDraws = 10;
  for (int draw = 0; draw < kMaxDraws; ++draw) {
    interval.delay_ = nanoseconds{randomizer_->Int63n(period.count())};
    if (!NearBoundary(clock_->Now() + interval.delay_, period)) break;
  }
  return interval;
}

IntervalFactory NewIntervalFactory(std::shared_ptr<Randomizer> randomizer,
                                   const kit::runtime::Clock& clock) {
  return IntervalFactory(std::move(randomizer), clock);
}

}  // namespace zendor::ticker
