/*
 * Tests the saturating time arithmetic and both clocks: a ManualClock, whose timers fire only
 * inside Advance and in deadline order, and the real clock, whose timers run on runtime threads.
 * The sleep tests spawn a sleep and wait with BlockUntilPending until its timer is armed, so that
 * an Advance or a cancel never comes before it. They then check that a sleep whose context has
 * ended gives the context's error, even when its timer woke it first. A race test cancels hundreds
 * of short real sleeps and accepts either no error or Canceled from each.
 */
#include "lib/kit/runtime/clock.h"

#include <functional>
#include <future>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "lib/kit/runtime/context.h"
#include "lib/kit/runtime/io.h"
#include "lib/kit/runtime/manual_clock.h"
#include "lib/kit/runtime/testing/wait_for.h"

namespace zendor::kit::runtime {
namespace {

using namespace std::chrono_literals;

TEST(ClockTest, SumsAndDifferencesSaturate) {
  using TimePoint = Clock::TimePoint;
  using Duration = Clock::Duration;
  // Taken from the real clock so that the cases sit far from both ends of TimePoint's range.
  const TimePoint now = RealClock().Now();
  // Each row is t, d and the expected t + d. Sums that go past either end of TimePoint must come
  // out as max or min. The row adding Duration::min to now expects the plain sum, so that sum must
  // not be clamped.
  const struct {
    TimePoint t;
    Duration d;
    TimePoint sum;
  } sums[] = {
      {now, 5s, now + 5s},
      {now, -5s, now - 5s},
      {now, Duration::max(), TimePoint::max()},
      {now, Duration::min(), TimePoint(now.time_since_epoch() + Duration::min())},
      {TimePoint::max(), 1ns, TimePoint::max()},
      {TimePoint::min(), -1ns, TimePoint::min()},
      {TimePoint::min(), Duration::min(), TimePoint::min()},
  };
  for (const auto& c : sums) {
    EXPECT_EQ(SaturatingAdd(c.t, c.d), c.sum) << c.t.time_since_epoch().count() << " + "
                                              << c.d.count();
  }
  // TimePoint::max() - now fits and must be exact. min - now and max - min go past Duration's
  // range and must clamp to its bounds.
  const struct {
    TimePoint a, b;
    Duration difference;
  } differences[] = {
      {now + 5s, now, 5s},
      {now, now + 5s, -5s},
      {TimePoint::max(), now, TimePoint::max() - now},
      {TimePoint::min(), now, Duration::min()},
      {TimePoint::max(), TimePoint::min(), Duration::max()},
  };
  for (const auto& c : differences) {
    EXPECT_EQ(SaturatingSub(c.a, c.b), c.difference) << c.a.time_since_epoch().count() << " - "
                                                     << c.b.time_since_epoch().count();
  }
}

TEST(ManualClockTest, TimersAtTheEndOfTimeNeverFire) {
  ManualClock clock;
  bool fired = false;
  // The deadline saturates to TimePoint::max, so no finite Advance reaches it; a century stands
  // for any long advance.
  Timer timer = clock.AfterFunc(Clock::Duration::max(), [&] { fired = true; });
  clock.Advance(24h * 365 * 100);
  EXPECT_FALSE(fired);
}

TEST(ManualClockTest, AdvanceRunsDueTimersInOrder) {
  ManualClock clock;
  const Clock::TimePoint start = clock.Now();
  std::vector<std::pair<int, Clock::Duration>> fired;
  // Each callback keeps its own id by value and logs it with the clock's offset from start at the
  // moment it fires.
  auto record = [&](int id) { return [&, id] { fired.emplace_back(id, clock.Now() - start); }; };
  Timer t3 = clock.AfterFunc(3s, record(3));
  Timer t1 = clock.AfterFunc(1s, record(1));
  Timer t2 = clock.AfterFunc(2s, record(2));
  Timer t2b = clock.AfterFunc(2s, record(22));
  Timer stopped = clock.AfterFunc(1s, record(99));
  // A negative delay is due at once, but it still fires only inside Advance, at offset 0.
  Timer now = clock.AfterFunc(-1s, record(0));
  EXPECT_TRUE(stopped.Stop());
  EXPECT_FALSE(stopped.Stop());

  // Fires everything due by 2.5s, in deadline order. The two 2s timers fire in the order they were
  // armed, the stopped one never fires, and t3 stays pending.
  clock.Advance(2500ms);
  using Fired = std::vector<std::pair<int, Clock::Duration>>;
  EXPECT_EQ(fired, (Fired{{0, 0s}, {1, 1s}, {2, 2s}, {22, 2s}}));
  EXPECT_EQ(clock.Now() - start, 2500ms);
  // t1 has already fired, so Stop finds nothing left to prevent.
  EXPECT_FALSE(t1.Stop());
  EXPECT_EQ(clock.PendingTimers(), 1u);

  // A timer set from a firing timer fires in the same advance when due.
  Timer chained;
  // first is due at 3.5s and arms chained for 4.5s. Both lie inside the advance to 12.5s, and t3
  // at 3s fires before them.
  Timer first = clock.AfterFunc(1s, [&] { chained = clock.AfterFunc(1s, record(5)); });
  clock.Advance(10s);
  using Entry = std::pair<int, Clock::Duration>;
  EXPECT_EQ(fired.back(), Entry(5, 4500ms));
  EXPECT_EQ(fired[fired.size() - 2], Entry(3, 3s));
}

TEST(ManualClockTest, SleepWakesOnAdvance) {
  ManualClock clock;
  auto slept = SpawnFuture(clock.Sleep(Background(), 1min));
  // The Advance below must not run before the sleep's timer exists.
  clock.BlockUntilPending(1);
  clock.Advance(59s);
  EXPECT_TRUE(Pending(slept));
  clock.Advance(1s);
  EXPECT_FALSE(Ready(slept, "the sleep to end"));

  // A zero sleep ends without any Advance.
  EXPECT_FALSE(Await(clock.Sleep(Background(), 0s)));
}

// A task that never goes to sleep fails the test instead of hanging it.
TEST(ManualClockTest, BlockUntilPendingGivesUp) {
  ManualClock clock;
  Timer timer = clock.AfterFunc(1s, [] {});
  clock.BlockUntilPending(1, 1ms);
  // Only one timer is pending, so waiting for two gives up after 1ms with runtime_error.
  EXPECT_THROW(clock.BlockUntilPending(2, 1ms), std::runtime_error);
}

TEST(ManualClockTest, SleepEndsWithContext) {
  ManualClock clock;
  auto [ctx, cancel] = WithCancel(Background());
  auto slept = SpawnFuture(clock.Sleep(ctx, 1h));
  clock.BlockUntilPending(1);
  cancel();
  EXPECT_EQ(Ready(slept, "the sleep to end"), Canceled);
  // The cancel also removed the sleep's timer. A sleep on a context that has already ended gives
  // Canceled at once.
  EXPECT_EQ(clock.PendingTimers(), 0u);
  EXPECT_EQ(Await(clock.Sleep(ctx, 1s)), Canceled);
}

// A timer that fires as it is armed, just after the context ends: the
// timer's wake reaches the sleeper before the context's.
class FiresAsArmed : public ManualClock {
 public:
  explicit FiresAsArmed(CancelFunc end) : end_(std::move(end)) {}
  // Ends the context, then calls the sleeper's wake before anything is armed. The returned timer
  // does nothing, so the wake from fn arrives first.
  Timer AfterFunc(Duration d, std::function<void()> fn) const override {
    end_();
    fn();
    return ManualClock::AfterFunc(d, [] {});
  }

 private:
  CancelFunc end_;
};

TEST(ManualClockTest, ASleepWhoseContextEndedFirstFailsThoughItsTimerWokeItFirst) {
  auto [ctx, cancel] = WithCancel(Background());
  FiresAsArmed clock(cancel);
  EXPECT_EQ(Await(clock.Sleep(ctx, 1s)), Canceled);
}

TEST(RealClockTest, SleepAndAfterFunc) {
  const Clock& clock = RealClock();
  Clock::TimePoint before = clock.Now();
  // A real sleep lasts at least its duration.
  EXPECT_FALSE(Await(clock.Sleep(Background(), 2ms)));
  EXPECT_GE(clock.Now() - before, 2ms);

  std::promise<void> ran;
  Timer timer = clock.AfterFunc(1ms, [&] { ran.set_value(); });
  Ready(ran.get_future(), "the timer to fire");

  // Stop returning true means the 1h callback will never run, so FAIL is never reached.
  Timer stopped = clock.AfterFunc(1h, [] { FAIL(); });
  EXPECT_TRUE(stopped.Stop());
}

// A context that ends on another thread than the sleeper's loop ends the
// sleep with its error; one that had ended already ends it at once.
TEST(RealClockTest, SleepEndsWithContext) {
  const Clock& clock = RealClock();
  // The 20ms deadline, not the 1h timer, ends the sleep.
  auto [expiring, stop_expiring] = WithTimeout(Background(), clock, 20ms);
  EXPECT_EQ(Await(clock.Sleep(expiring, 1h)), DeadlineExceeded);

  auto [ctx, cancel] = WithCancel(Background());
  cancel();
  EXPECT_EQ(Await(clock.Sleep(ctx, 1h)), Canceled);
}

// Cancels racing with deadlines: each sleep ends once, either way, and a cancel
// that arrives as the timer fires never outlives the sleep it was meant for.
TEST(RealClockTest, SleepRacesWithCancel) {
  const Clock& clock = RealClock();
  constexpr int kSleeps = 300;
  std::vector<CancelFunc> cancels;
  std::vector<std::future<errors::Error>> slept;
  for (int i = 0; i < kSleeps; ++i) {
    auto [ctx, cancel] = WithCancel(Background());
    cancels.push_back(cancel);
    // The durations run from 0 to 900µs in steps of 150µs, so some timers fire before their cancel
    // and some after it.
    slept.push_back(SpawnFuture(clock.Sleep(ctx, std::chrono::microseconds(i % 7 * 150))));
  }
  for (int i = 0; i < kSleeps; ++i) cancels[i]();
  for (auto& s : slept) {
    errors::Error err = Ready(s, "a sleep to end");
    // Both endings are valid, depending on whether the timer or the cancel came first.
    EXPECT_TRUE(!err || err == Canceled) << err.Message();
  }
}

}  // namespace
}  // namespace zendor::kit::runtime
