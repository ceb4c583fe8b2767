/*
 * Exercises Context through its free constructors and a ManualClock, so that deadlines move only
 * when the test advances the clock. The tests cover how an end spreads down a tree of contexts and
 * never up, how a cause outlives a later cancel, how deadlines combine and saturate at the ends of
 * time, and when the deadline timer is released. They also check OnDone registration, label
 * merging and byte-exact round trips, and a Done waiter that is woken by a cancel on another
 * thread.
 */
#include "lib/kit/runtime/context.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "lib/kit/runtime/io.h"
#include "lib/kit/runtime/manual_clock.h"
#include "lib/kit/runtime/testing/wait_for.h"

namespace zendor::kit::runtime {
namespace {

using namespace std::chrono_literals;

TEST(ContextTest, CancelReachesDescendantsOnly) {
  auto [parent, cancel_parent] = WithCancel(Background());
  auto [child, cancel_child] = WithCancel(parent);
  auto [grandchild, cancel_grandchild] = WithCancel(child);

  // Ending the middle context ends only it and the grandchild below it; the parent stays alive.
  cancel_child();
  EXPECT_FALSE(parent.Err());
  EXPECT_EQ(child.Err(), Canceled);
  EXPECT_EQ(grandchild.Err(), Canceled);
  EXPECT_EQ(grandchild.Err().Message(), "context canceled");

  // A context made under an ended parent is born ended.
  auto [late, cancel_late] = WithCancel(child);
  EXPECT_EQ(late.Err(), Canceled);
  EXPECT_FALSE(Background().Err());
}

TEST(ContextTest, CauseIsKept) {
  const errors::Error shutdown = errors::New("shutting down");
  auto [ctx, cancel] = WithCancelCause(Background());
  auto [child, cancel_child] = WithCancel(ctx);
  EXPECT_FALSE(Cause(ctx));

  cancel(shutdown);
  // A context ends once, so the second cause is dropped and Cause keeps shutdown.
  cancel(errors::New("second cause is ignored"));
  EXPECT_EQ(ctx.Err(), Canceled);
  EXPECT_EQ(Cause(ctx), shutdown);
  EXPECT_EQ(Cause(child), shutdown);

  auto [plain, cancel_plain] = WithCancelCause(Background());
  // An absent cause falls back to Canceled, so Cause and Err agree.
  cancel_plain(errors::Error());
  EXPECT_EQ(Cause(plain), Canceled);
}

TEST(ContextTest, DeadlineExceeded) {
  ManualClock clock;
  auto [parent, cancel_parent] = WithTimeout(Background(), clock, 5s);
  auto [child, cancel_child] = WithCancel(parent);
  // A later deadline under an earlier one keeps the earlier.
  auto [later, cancel_later] = WithTimeout(parent, clock, 1h);
  EXPECT_EQ(later.Deadline(), clock.Now() + 5s);
  EXPECT_EQ(child.Deadline(), clock.Now() + 5s);

  clock.Advance(4s);
  EXPECT_FALSE(parent.Err());
  // The total advance is now 4s+1s = 5s, so the clock has reached the deadline exactly, and
  // reaching it is enough to end the context.
  clock.Advance(1s);
  EXPECT_EQ(parent.Err(), DeadlineExceeded);
  EXPECT_EQ(parent.Err().Message(), "context deadline exceeded");
  EXPECT_EQ(Cause(parent), DeadlineExceeded);
  EXPECT_EQ(child.Err(), DeadlineExceeded);
  EXPECT_EQ(later.Err(), DeadlineExceeded);

  // A deadline already behind the clock gives a context that is born ended.
  auto [past, cancel_past] = WithDeadline(Background(), clock, clock.Now() - 1s);
  EXPECT_EQ(past.Err(), DeadlineExceeded);
}

// A timeout as large as its type lies at the end of time, never in the past.
TEST(ContextTest, GreatestTimeoutNeverExpires) {
  ManualClock clock;
  // Now plus nanoseconds::max would overflow, so the deadline is expected to clamp to
  // TimePoint::max rather than wrap into the past.
  auto [ctx, cancel] = WithTimeout(Background(), clock, std::chrono::nanoseconds::max());
  EXPECT_EQ(ctx.Deadline(), Context::TimePoint::max());
  clock.Advance(24h * 365 * 100);
  EXPECT_FALSE(ctx.Err());

  auto [until, cancel_until] = WithDeadline(Background(), clock, Context::TimePoint::max());
  EXPECT_FALSE(until.Err());
  // The opposite extreme clamps into the past, so the context ends at once.
  auto [ended, cancel_ended] = WithTimeout(Background(), clock, std::chrono::nanoseconds::min());
  EXPECT_EQ(ended.Err(), DeadlineExceeded);
}

TEST(ContextTest, CancelBeforeDeadlineStopsTheTimer) {
  ManualClock clock;
  auto [ctx, cancel] = WithTimeout(Background(), clock, 5s);
  // The deadline arms one timer on the clock.
  EXPECT_EQ(clock.PendingTimers(), 1u);
  cancel();
  EXPECT_EQ(clock.PendingTimers(), 0u);
  clock.Advance(10s);
  EXPECT_EQ(ctx.Err(), Canceled);

  // Dropping every handle releases the timer as well.
  WithTimeout(Background(), clock, 5s);
  EXPECT_EQ(clock.PendingTimers(), 0u);
}

TEST(ContextTest, OnDone) {
  auto [ctx, cancel] = WithCancel(Background());
  int runs = 0;
  int dropped_runs = 0;
  DoneRegistration kept = ctx.OnDone([&] { ++runs; });
  DoneRegistration dropped = ctx.OnDone([&] { ++dropped_runs; });
  // Reset deregisters before the cancel, so this callback never runs.
  dropped.Reset();
  cancel();
  // The repeated cancel does nothing, which keeps runs at 1.
  cancel();
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(dropped_runs, 0);

  // Already ended: runs at once.
  DoneRegistration late = ctx.OnDone([&] { ++runs; });
  EXPECT_EQ(runs, 2);

  // Never ends: never runs.
  DoneRegistration never = Background().OnDone([&] { ++runs; });
  EXPECT_EQ(runs, 2);
}

TEST(ContextTest, LabelsMergeWithInheritedOnes) {
  Context base = WithLabels(Background(), {{"role", "monitor"}, {"device", "r1"}});
  auto [cancellable, cancel] = WithCancel(base);
  // The key role is overridden in its original first place, device is inherited, and origin is
  // appended at the end.
  Context child = WithLabels(cancellable, {{"role", "ping-monitor"}, {"origin", "monitor.Start"}});
  EXPECT_EQ(child.Labels(), (Labels{{"role", "ping-monitor"},
                                    {"device", "r1"},
                                    {"origin", "monitor.Start"}}));
  EXPECT_EQ(base.Labels(), (Labels{{"role", "monitor"}, {"device", "r1"}}));
  // Labels travel with the cancellation of the context they were put on.
  cancel();
  EXPECT_EQ(child.Err(), Canceled);
}

// A context holds its labels packed: texts of any length, empty ones and
// bytes of every value come back as they were given.
TEST(ContextTest, LabelsKeepEveryText) {
  // The length is given explicitly so that the embedded NUL is kept as a byte rather than ending
  // the string.
  const std::string binary("a\0\x80\xff", 4);
  Labels many;
  // The values have lengths 0 to 199, so an empty value is included.
  for (int i = 0; i < 200; ++i) many.push_back({"k" + std::to_string(i), std::string(i, 'v')});
  for (const Labels& labels : {Labels{{"", ""}},
                               Labels{{"role", std::string(300, 'x')}, {binary, binary}},
                               Labels{{std::string(20000, 'k'), "value"}}, many}) {
    EXPECT_EQ(WithLabels(Background(), labels).Labels(), labels);
  }
  EXPECT_TRUE(WithLabels(Background(), {}).Labels().empty());
}

TEST(ContextTest, DoneWakesWaiterOnAnotherThread) {
  auto [ctx, cancel] = WithCancel(Background());
  std::atomic<bool> woke = false;
  // The context and the flag are passed as coroutine parameters rather than lambda captures, so
  // the frame still holds them after the lambda temporary is gone.
  auto done = SpawnFuture([](Context c, std::atomic<bool>& flag) -> Task<void> {
    co_await c.Done();
    flag = true;
  }(ctx, woke));
  ASSERT_TRUE(Pending(done));
  EXPECT_FALSE(woke);
  // Joining the thread ensures the cancel has finished before the test waits for the waiter.
  std::thread([cancel = cancel] { cancel(); }).join();
  Ready(done, "Done() to complete");
  EXPECT_TRUE(woke);

  // An ended context is done at once.
  Await(ctx.Done());
}

}  // namespace
}  // namespace zendor::kit::runtime
