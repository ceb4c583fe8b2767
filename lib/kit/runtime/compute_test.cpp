#include "lib/kit/runtime/compute.h"

#include <atomic>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "lib/kit/runtime/io.h"
#include "lib/kit/runtime/testing/one_thread_pool.h"
#include "lib/kit/runtime/testing/wait_for.h"

namespace zendor::kit::runtime {
namespace {

using OneComputeThreadTest = OneThreadPoolTest<ComputePool>;

// The work runs off the loops and the coroutine comes back to its own loop.
TEST_F(OneComputeThreadTest, RunsOffTheLoopsAndResumesOnCallerLoop) {
  auto check = []() -> Task<bool> {
    Loop* home = Loop::Current();
    auto call = RunCompute(Background(), [] { return Loop::Current() == nullptr; });
    errors::Result<bool> off_loops = co_await std::move(call);
    co_return *off_loops && home != nullptr && Loop::Current() == home;
  };
  EXPECT_TRUE(Await(check()));
}

// A busy compute pool queues further work and leaves the I/O threads free.
TEST_F(OneComputeThreadTest, BusyPoolQueuesWorkAndIoGoesOn) {
  auto occupied = Occupy();
  auto first = SpawnFuture(RunCompute(Background(), [] { return 1; }));
  auto second = SpawnFuture(RunCompute(Background(), [] { return 2; }));
  WaitQueued(2);
  EXPECT_EQ(Await(RunBlocking(Runtime::Process().Blocking(), Background(), [] { return 3; })), 3);
  auto io = []() -> Task<int> { co_return 4; };
  EXPECT_EQ(Await(io()), 4);
  bool ran = false;
  EXPECT_EQ(Await(RunCompute(Background(), [&ran] { ran = true; })), ErrComputeQueueFull);
  EXPECT_FALSE(ran);

  Release();
  EXPECT_EQ(Ready(first), 1);
  EXPECT_EQ(Ready(second), 2);
}

// Work whose context ends while it waits for a thread never runs, and its
// caller gets ctx.Err() without waiting for the thread.
TEST_F(OneComputeThreadTest, ContextEndingWhileQueuedGivesItsError) {
  auto occupied = Occupy();
  auto [ctx, cancel] = WithCancel(Background());
  std::atomic<bool> ran = false;
  auto abandoned = SpawnFuture(RunCompute(ctx, [&ran] { ran = true; }));
  WaitQueued(1);
  cancel();
  EXPECT_EQ(Ready(abandoned, "the cancelled call to return"), Canceled);
  EXPECT_EQ(Await(RunCompute(ctx, [&ran] { ran = true; })), Canceled);

  Release();
  EXPECT_EQ(Await(RunCompute(Background(), [] { return 7; })), 7);
  EXPECT_FALSE(ran);
}

// Work already running sees its context end through a flag set on the
// cancelling thread, and its caller waits for it and gets its result.
TEST_F(OneComputeThreadTest, RunningWorkWatchesItsContext) {
  auto [ctx, cancel] = WithCancel(Background());
  std::promise<void> started;
  auto call = SpawnFuture(RunCompute(ctx, [&started, ctx = ctx] {
    std::atomic<bool> stop = false;
    DoneRegistration watch = ctx.OnDone([&stop] { stop = true; });
    started.set_value();
    while (!stop) std::this_thread::yield();
    return std::string("stopped");
  }));
  Ready(started.get_future(), "the work to start");
  cancel();
  EXPECT_EQ(Ready(call, "the cancelled work to return").value(), "stopped");
}

// A job that never ends but yields lets the jobs queued behind it run, and
// stops waiting for its turn when its context ends.
TEST_F(OneComputeThreadTest, AYieldingJobSharesTheThread) {
  auto [ctx, cancel] = WithCancel(Background());
  std::atomic<bool> started = false;
  std::atomic<int> yields = 0;
  auto endless = SpawnFuture(RunCompute(ctx, [&started, &yields, ctx = ctx] {
    started = true;
    while (!ctx.Err()) {
      YieldCompute(ctx);
      ++yields;
    }
    return std::string("ended");
  }));
  WaitFor("the endless job to start", [&started] { return started.load(); });
  EXPECT_EQ(Await(RunCompute(Background(), [] { return 1; })), 1);
  EXPECT_EQ(Await(RunCompute(Background(), [] { return 2; })), 2);

  // The endless job waits for its turn behind one that holds the thread.
  auto occupied = Occupy();
  const int before = yields.load();
  cancel();
  EXPECT_EQ(Ready(endless, "the cancelled job to return").value(), "ended");
  EXPECT_GT(yields.load(), before);
}

// An exception that escapes the work reaches its caller instead of leaving
// it waiting.
TEST_F(OneComputeThreadTest, AnEscapingExceptionReachesTheCaller) {
  auto call = SpawnFuture(RunCompute(Background(), []() -> int { throw std::runtime_error("boom"); }));
  ASSERT_EQ(call.wait_for(kTestWait), std::future_status::ready) << "the failed work did not return";
  EXPECT_THROW(call.get(), std::runtime_error);
}

}  // namespace
}  // namespace zendor::kit::runtime
