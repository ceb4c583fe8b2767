/*
 * Tests the per-device poll schedule and the ticker built on it. The schedule functions give a
 * fixed offset within the interval from the device name alone, an early-poll delay between two
 * bounds, and the next aligned time after now. The ticker tests drive a ManualClock that starts at
 * kBase. Before each Advance they wait until one timer is pending, so the advance reaches a timer
 * the ticker has already set. TearDown cancels the context and waits until no ticker task is left,
 * so a ticker from one test cannot still be running in the next.
 */
#include "legacymetadata/metadata/poll_ticker.h"

#include <gtest/gtest.h>

#include "lib/kit/runtime/io.h"
#include "lib/kit/runtime/manual_clock.h"
#include "lib/kit/runtime/task_registry.h"
#include "lib/kit/runtime/testing/wait_for.h"

namespace zendor::legacymetadata::metadata {
namespace {

using kit::runtime::ManualClock;
using kit::runtime::WaitFor;
using namespace std::chrono_literals;

// Every ticker test uses this interval. kBase is a whole number of these intervals, so a device's
// aligned times fall at kBase plus its offset plus whole intervals.
constexpr Duration kInterval = 3h;
// A multiple of three hours since the epoch.
const TimePoint kBase{std::chrono::hours(3 * 8 * 365 * 50)};

// Pins the schedule for one device name. A zero interval gives a zero offset, another name lands
// elsewhere, and equal bounds leave the early delay only one value.
TEST(PollScheduleTest, ExampleDevice) {
  EXPECT_EQ(Hash("edge-router-1"), 0x340969325401a760u);
  EXPECT_EQ(OffsetForName("edge-router-1", kInterval), 2629641324384ns);
  EXPECT_EQ(EarlyPollDelay(Hash("edge-router-1"), kMinEarlyPoll, kMaxEarlyPoll), 244628783770ns);
  EXPECT_EQ(OffsetForName("edge-router-1", 0s), 0s);
  EXPECT_NE(OffsetForName("edge-router-2", kInterval), OffsetForName("edge-router-1", kInterval));
  EXPECT_EQ(EarlyPollDelay(12345, 7s, 7s), 7s);
}

// The result is the first time strictly after now that lies offset past a multiple of the
// interval, measured here from kBase.
TEST(PollScheduleTest, NextAlignedTime) {
  const Duration offset = OffsetForName("edge-router-1", kInterval);
  struct Case {
    Duration since_base;
    Duration want_since_base;
  };
  for (const auto& c : std::vector<Case>{
           {0s, offset},
           {offset - 1ns, offset},
           {offset, kInterval + offset},  // a due time equal to now is not taken
           {kInterval - 1ns, kInterval + offset},
       }) {
    ManualClock clock(kBase + c.since_base);
    EXPECT_EQ(FindNextAlignedTime(clock, kInterval, offset) - kBase, c.want_since_base)
        << c.since_base.count();
  }
  // With a zero interval there is no grid, so the answer is the current time itself.
  ManualClock clock(kBase + 5s);
  EXPECT_EQ(FindNextAlignedTime(clock, 0s, 0s), clock.Now());
}

bool TickerTaskLive() {
  // Only each task's first label is compared, so tasks whose first label differs, such as the
  // poller's loop, never count.
  for (const auto& task : kit::runtime::TaskRegistry::Snapshot()) {
    if (task.Labels.front().Value == "legacy-poller-ticker") return true;
  }
  return false;
}

class PollTickerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kit::runtime::Runtime::Process().Start();
    std::tie(ctx_, cancel_) = kit::runtime::WithCancel(kit::runtime::Background());
  }
  void TearDown() override {
    cancel_();
    WaitFor("the ticker task to end", [] { return !TickerTaskLive(); });
  }
  // The next tick, once the clock has been moved by by.
  std::optional<TimePoint> TickAfter(const PollTicker& ticker, Duration by) {
    clock_.Advance(by);
    std::optional<TimePoint> tick;
    // The ticker sends from its own task after the clock moves, so the channel is polled until the
    // tick arrives.
    WaitFor("a tick", [&] { return (tick = ticker.C().TryReceive()).has_value(); });
    return tick;
  }

  ManualClock clock_{kBase};
  kit::runtime::Context ctx_;
  std::function<void()> cancel_;
};

TEST_F(PollTickerTest, EarlyTickThenTicksAtThePhaseOfEveryInterval) {
  const Duration offset = OffsetForName("edge-router-1", kInterval);
  // This is the early delay pinned in ExampleDevice, about 244.6 s. It is well before the offset
  // of about 2629.6 s, so the early tick comes first.
  const Duration early = 244628783770ns;
  PollTicker ticker = NewPollTicker(ctx_, clock_, kInterval, true, "edge-router-1");
  clock_.BlockUntilPending(1);
  // One nanosecond short of the early delay gives nothing. The last nanosecond gives a tick
  // stamped with its due time.
  clock_.Advance(early - 1ns);
  EXPECT_FALSE(ticker.C().TryReceive());
  EXPECT_EQ(TickAfter(ticker, 1ns), kBase + early);
  clock_.BlockUntilPending(1);
  // Advancing by offset minus early lands exactly on kBase plus offset, the first aligned time.
  EXPECT_EQ(TickAfter(ticker, offset - early), kBase + offset);
  clock_.BlockUntilPending(1);
  EXPECT_EQ(TickAfter(ticker, kInterval), kBase + kInterval + offset);
}

// The first tick stays untaken while the second falls due. The second is sent only after the first
// is taken, and it still carries its own due time rather than the clock's current time of kBase
// plus six hours.
TEST_F(PollTickerTest, ALongPollDelaysTheNextTickWithoutLosingIt) {
  PollTicker ticker = NewPollTicker(ctx_, clock_, kInterval, false, "edge-router-1");
  clock_.BlockUntilPending(1);
  clock_.Advance(kInterval);
  clock_.BlockUntilPending(1);  // the second tick waits for its time
  clock_.Advance(kInterval);    // it falls due while the first is untaken
  const Duration offset = OffsetForName("edge-router-1", kInterval);
  EXPECT_EQ(ticker.C().TryReceive(), kBase + offset);
  std::optional<TimePoint> second;
  WaitFor("the delayed tick", [&] { return (second = ticker.C().TryReceive()).has_value(); });
  EXPECT_EQ(second, kBase + kInterval + offset);
}

TEST_F(PollTickerTest, AnIntervalOfZeroFallsBackToTheDefault) {
  PollTicker ticker = NewPollTicker(ctx_, clock_, 0s, false, "edge-router-1");
  clock_.BlockUntilPending(1);
  // With the default interval in place of zero, nothing is due before a full wait.
  EXPECT_FALSE(ticker.C().TryReceive()) << "ticks without waiting";
  EXPECT_EQ(TickAfter(ticker, kDefaultPollInterval),
            kBase + OffsetForName("edge-router-1", kDefaultPollInterval));
}

TEST_F(PollTickerTest, EndingDuringTheEarlyWaitGivesNoTick) {
  PollTicker ticker = NewPollTicker(ctx_, clock_, kInterval, true, "edge-router-1");
  clock_.BlockUntilPending(1);
  // Cancelling while the ticker sleeps toward the early time must end the task before it sends
  // anything.
  cancel_();
  WaitFor("the ticker task to end", [] { return !TickerTaskLive(); });
  clock_.Advance(kInterval);
  EXPECT_FALSE(ticker.C().TryReceive());
}

}  // namespace
}  // namespace zendor::legacymetadata::metadata
