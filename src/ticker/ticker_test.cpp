/*
 * Drives tickers on a manual clock. Each test waits until the initial sleep is pending, advances
 * the clock in exact steps and reads the channel with TryReceive. The tests cover the initial
 * wait, the 1 ns wait when delays are off, dropped ticks, rephasing and a start whose context ends
 * early. TearDown switches Delay back on.
 */
#include "ticker/ticker.h"

#include <future>

#include <gtest/gtest.h>

#include "lib/kit/runtime/io.h"
#include "lib/kit/runtime/manual_clock.h"
#include "ticker/delay.h"
#include "lib/kit/runtime/testing/wait_for.h"

namespace zendor::ticker {
namespace {

using namespace std::chrono_literals;
using kit::runtime::ManualClock;
using kit::runtime::SpawnFuture;

// Always answers the same delay.
class FixedRandomizer : public Randomizer {
 public:
  explicit FixedRandomizer(std::chrono::nanoseconds d) : d_(d) {}
  std::int64_t Int63n(std::int64_t) override { return d_.count(); }

 private:
  std::chrono::nanoseconds d_;
};

class TickerTest : public testing::Test {
 protected:
  void TearDown() override { Delay = true; }

  // An interval of period with an initial delay of delay.
  Interval Delayed(std::chrono::nanoseconds period, std::chrono::nanoseconds delay) {
    // Every draw gives the same value, so the delay comes out as exactly delay whatever the
    // boundary check decides.
    return NewIntervalFactory(std::make_shared<FixedRandomizer>(delay), clock)
        .NewIntervalWithRandomDelay(period, true);
  }

  static bool Ready(std::future<void>& f) { return f.wait_for(0s) == std::future_status::ready; }

  ManualClock clock;
};

TEST_F(TickerTest, WaitsOutTheInitialDelay) {
  Ticker ticker = New(Delayed(30s, 20s), clock);
  auto started = SpawnFuture(ticker.Start(kit::runtime::Background()));
  // Waits until one timer, Start's sleep, is pending, so the advances below reach it.
  clock.BlockUntilPending(1);
  clock.Advance(20s - 1ns);
  EXPECT_FALSE(Ready(started));
  clock.Advance(1ns);
  kit::runtime::Ready(started, "the ticker to stop");
  EXPECT_FALSE(ticker.C().TryReceive());
}

TEST_F(TickerTest, SwitchedOffDelaysWaitOneNanosecond) {
  const Interval interval = Delayed(30s, 20s);
  Delay = false;
  Ticker ticker = New(interval, clock);
  auto started = SpawnFuture(ticker.Start(kit::runtime::Background()));
  clock.BlockUntilPending(1);
  clock.Advance(1ns);
  kit::runtime::Ready(started, "the ticker to stop");
}

TEST_F(TickerTest, TicksAreDroppedNotQueued) {
  const auto start = clock.Now();
  Ticker ticker = New(Interval(10s), clock);
  auto started = SpawnFuture(ticker.Start(kit::runtime::Background()));
  clock.BlockUntilPending(1);
  clock.Advance(1ns);
  kit::runtime::Ready(started, "the ticker to stop");

  // Worked example: with the start at 1 ns, ticks fall due 10, 20 and 30 s after it. The channel
  // keeps the 10 s tick and drops the other two, and the next tick is armed for 40 s.
  clock.Advance(35s);  // three ticks fall due while nobody receives
  EXPECT_EQ(ticker.C().TryReceive(), start + 1ns + 10s);
  EXPECT_FALSE(ticker.C().TryReceive());

  clock.Advance(10s);
  EXPECT_EQ(ticker.C().TryReceive(), start + 1ns + 40s);

  ticker.Stop();
  clock.Advance(30s);
  EXPECT_FALSE(ticker.C().TryReceive());
  // No timer is left, because the stopped schedule was not armed again.
  EXPECT_EQ(clock.PendingTimers(), 0u);
}

TEST_F(TickerTest, ARephaseTicksAtOnceAndMovesTheSchedule) {
  Ticker ticker = New(Interval(10s), clock);
  const auto rephase = ticker.Rephaser();
  // Before Start the state is not yet started, so this rephase does nothing and arms no timer.
  rephase();  // not started: nothing
  auto started = SpawnFuture(ticker.Start(kit::runtime::Background()));
  clock.BlockUntilPending(1);
  clock.Advance(1ns);
  kit::runtime::Ready(started, "the ticker to stop");
  EXPECT_FALSE(ticker.C().TryReceive());

  clock.Advance(4s);
  const auto moved = clock.Now();
  rephase();
  EXPECT_EQ(ticker.C().TryReceive(), moved);
  EXPECT_EQ(clock.PendingTimers(), 1u) << "the earlier schedule is gone";
  // Worked example: the first schedule's tick was due 10 s after the start, which is 6 s after
  // moved. It must not arrive, and the new schedule's tick comes 4 s later at moved plus 10 s.
  clock.Advance(6s);  // the earlier schedule's tick
  EXPECT_FALSE(ticker.C().TryReceive());
  clock.Advance(4s);
  EXPECT_EQ(ticker.C().TryReceive(), moved + 10s);
  clock.Advance(10s);
  EXPECT_EQ(ticker.C().TryReceive(), moved + 20s);

  ticker.Stop();
  // After Stop the state is marked stopped, so this rephase sends nothing and arms nothing.
  rephase();
  clock.Advance(30s);
  EXPECT_FALSE(ticker.C().TryReceive());
  EXPECT_EQ(clock.PendingTimers(), 0u);
}

TEST_F(TickerTest, ContextEndingDuringTheInitialWaitStillStartsTicking) {
  auto [ctx, cancel] = kit::runtime::WithCancel(kit::runtime::Background());
  Ticker ticker = New(Delayed(30s, 20s), clock);
  auto started = SpawnFuture(ticker.Start(ctx));
  clock.BlockUntilPending(1);
  const auto cancelled_at = clock.Now();
  cancel();
  kit::runtime::Ready(started, "the ticker to stop");

  clock.Advance(30s);
  // The clock never moved after the cancel, so ticking began at cancelled_at and the first tick is
  // one period, 30 s, later.
  EXPECT_EQ(ticker.C().TryReceive(), cancelled_at + 30s);
}

}  // namespace
}  // namespace zendor::ticker
