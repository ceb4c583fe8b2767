#include "lib/kit/runtime/clock.h"

#include <future>
#include <vector>

#include <gtest/gtest.h>

#include "lib/kit/runtime/io.h"
#include "lib/kit/runtime/manual_clock.h"

namespace zendor::kit::runtime {
namespace {

using namespace std::chrono_literals;

TEST(ManualClockTest, AdvanceRunsDueTimersInOrder) {
  ManualClock clock;
  const Clock::TimePoint start = clock.Now();
  std::vector<std::pair<int, Clock::Duration>> fired;
  auto record = [&](int id) { return [&, id] { fired.emplace_back(id, clock.Now() - start); }; };
  Timer t3 = clock.AfterFunc(3s, record(3));
  Timer t1 = clock.AfterFunc(1s, record(1));
  Timer t2 = clock.AfterFunc(2s, record(2));
  Timer t2b = clock.AfterFunc(2s, record(22));
  Timer stopped = clock.AfterFunc(1s, record(99));
  Timer now = clock.AfterFunc(-1s, record(0));
  EXPECT_TRUE(stopped.Stop());
  EXPECT_FALSE(stopped.Stop());

  clock.Advance(2500ms);
  using Fired = std::vector<std::pair<int, Clock::Duration>>;
  EXPECT_EQ(fired, (Fired{{0, 0s}, {1, 1s}, {2, 2s}, {22, 2s}}));
  EXPECT_EQ(clock.Now() - start, 2500ms);
  EXPECT_FALSE(t1.Stop());
  EXPECT_EQ(clock.PendingTimers(), 1u);

  // A timer set from a firing timer fires in the same advance when due.
  Timer chained;
  Timer first = clock.AfterFunc(1s, [&] { chained = clock.AfterFunc(1s, record(5)); });
  clock.Advance(10s);
  using Entry = std::pair<int, Clock::Duration>;
  EXPECT_EQ(fired.back(), Entry(5, 4500ms));
  EXPECT_EQ(fired[fired.size() - 2], Entry(3, 3s));
}

TEST(ManualClockTest, SleepWakesOnAdvance) {
  ManualClock clock;
  auto slept = SpawnFuture(clock.Sleep(Background(), 1min));
  clock.BlockUntilPending(1);
  clock.Advance(59s);
  EXPECT_EQ(slept.wait_for(10ms), std::future_status::timeout);
  clock.Advance(1s);
  ASSERT_EQ(slept.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(slept.get());

  EXPECT_FALSE(RunSync(clock.Sleep(Background(), 0s)));
}

TEST(ManualClockTest, SleepEndsWithContext) {
  ManualClock clock;
  auto [ctx, cancel] = WithCancel(Background());
  auto slept = SpawnFuture(clock.Sleep(ctx, 1h));
  clock.BlockUntilPending(1);
  cancel();
  ASSERT_EQ(slept.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(slept.get(), Canceled);
  EXPECT_EQ(clock.PendingTimers(), 0u);
  EXPECT_EQ(RunSync(clock.Sleep(ctx, 1s)), Canceled);
}

TEST(RealClockTest, SleepAndAfterFunc) {
  const Clock& clock = RealClock();
  Clock::TimePoint before = clock.Now();
  EXPECT_FALSE(RunSync(clock.Sleep(Background(), 2ms)));
  EXPECT_GE(clock.Now() - before, 2ms);

  std::promise<void> ran;
  Timer timer = clock.AfterFunc(1ms, [&] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(10s), std::future_status::ready);

  Timer stopped = clock.AfterFunc(1h, [] { FAIL(); });
  EXPECT_TRUE(stopped.Stop());
}

}  // namespace
}  // namespace zendor::kit::runtime
