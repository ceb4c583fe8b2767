/*
 * Tests RunBlocking on the process-wide blocking pool: how each kind of function result comes
 * back, which thread runs the call and where the caller resumes, and what cancelling a context
 * does before and during a call. The one-thread fixture shows queue order, the bound on queued
 * calls and the count of unfinished calls.
 */
#include "lib/kit/runtime/blocking.h"

#include <atomic>
#include <future>
#include <string>

#include <gtest/gtest.h>

#include "lib/kit/runtime/blocking_calls.h"
#include "lib/kit/runtime/io.h"
#include "lib/kit/runtime/testing/one_thread_pool.h"
#include "lib/kit/runtime/testing/wait_for.h"

namespace zendor::kit::runtime {
namespace {

using namespace std::chrono_literals;

// Every test here shares this process-wide pool rather than a pool of its own.
BlockingPool& Pool() { return Runtime::Process().Blocking(); }

TEST(RunBlockingTest, ResultShapes) {
  EXPECT_EQ(Await(RunBlocking(Pool(), Background(), [] { return 42; })), 42);
  // A void function reports success as an empty error, which tests false.
  EXPECT_FALSE(Await(RunBlocking(Pool(), Background(), [] {})));

  const errors::Error failed = errors::New("failed");
  EXPECT_EQ(Await(RunBlocking(Pool(), Background(), [&] { return failed; })), failed);
  // A function returning a Result keeps its error inside that Result.
  errors::Result<std::string> result = Await(RunBlocking(
      Pool(), Background(), [&]() -> errors::Result<std::string> { return tl::unexpected(failed); }));
  EXPECT_EQ(result.error(), failed);

  auto [ctx, cancel] = WithCancel(Background());
  cancel();
  bool ran = false;
  // A context that has already ended gives Canceled and never runs the function.
  EXPECT_EQ(Await(RunBlocking(Pool(), ctx, [&] { ran = true; })), Canceled);
  EXPECT_FALSE(ran);
}

// The call runs on a pool thread and the coroutine comes back to its own loop.
TEST(RunBlockingTest, RunsOffTheRuntimeAndResumesOnCallerLoop) {
  auto check = []() -> Task<bool> {
    Loop* home = Loop::Current();
    auto call = RunBlocking(Pool(), Background(), [] { return Loop::Current() == nullptr; });
    auto off_loops = co_await std::move(call);
    // The check holds only if the call saw no current loop and the coroutine is back on the loop
    // it started on.
    co_return *off_loops && home != nullptr && Loop::Current() == home;
  };
  EXPECT_TRUE(Await(check()));
}

TEST(RunBlockingTest, ContextEndsAwaitWhileCallRuns) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> started;
  std::promise<void> finished;
  auto [ctx, cancel] = WithCancel(Background());
  auto call = SpawnFuture(RunBlocking(Pool(), ctx, [released, &started, &finished] {
    started.set_value();
    released.wait_for(kTestWait);
    finished.set_value();
    return 1;
  }));
  // A call cancelled before its turn never runs: cancel this one while it runs.
  Ready(started.get_future(), "the call to start");
  // Checking Pending first makes sure the cancel lands while the call runs, not before its turn.
  EXPECT_TRUE(Pending(call));
  cancel();
  EXPECT_EQ(Ready(call, "the cancelled call to return").error(), Canceled);
  // The call itself runs to completion; its result is dropped.
  release.set_value();
  // This wait keeps the promises on this stack alive until the abandoned call has used them.
  Ready(finished.get_future(), "the abandoned call to finish");
}

using OneBlockingThreadTest = OneThreadPoolTest<ProcessBlockingPool>;

TEST_F(OneBlockingThreadTest, AbandonedCallIsNotStarted) {
  auto occupied = Occupy();
  auto [ctx, cancel] = WithCancel(Background());
  std::atomic<bool> ran = false;
  // The flag is atomic because a pool thread would write it if the call ever ran.
  auto abandoned = SpawnFuture(RunBlocking(Pool(), ctx, [&ran] { ran = true; }));
  WaitQueued(1);
  cancel();
  EXPECT_EQ(Ready(abandoned, "the cancelled call to return"), Canceled);
  auto next = SpawnFuture(RunBlocking(Pool(), Background(), [] { return 7; }));
  // The cancelled call still counts as queued until the pool reaches it, so the next call makes
  // two.
  WaitQueued(2);

  Release();
  EXPECT_EQ(Ready(next, "the call queued after the abandoned one"), 7);
  EXPECT_FALSE(ran);
}

TEST_F(OneBlockingThreadTest, FullQueueRefusesCall) {
  auto occupied = Occupy();
  auto first = SpawnFuture(RunBlocking(Pool(), Background(), [] { return 1; }));
  auto second = SpawnFuture(RunBlocking(Pool(), Background(), [] { return 2; }));
  WaitQueued(2);
  bool ran = false;
  // With two calls queued on this fixture, a third is refused at once and its function never runs.
  EXPECT_EQ(Await(RunBlocking(Pool(), Background(), [&ran] { ran = true; })), ErrBlockingQueueFull);
  EXPECT_FALSE(ran);

  Release();
  EXPECT_EQ(Ready(first), 1);
  EXPECT_EQ(Ready(second), 2);
}

// A call counts from its queueing until its function returns.
TEST_F(OneBlockingThreadTest, UnfinishedCountsQueuedAndRunningCalls) {
  auto occupied = Occupy();
  // The call holding the one thread already counts while it runs.
  EXPECT_EQ(UnfinishedBlockingCalls(), 1u);
  auto next = SpawnFuture(RunBlocking(Pool(), Background(), [] { return 7; }));
  WaitQueued(1);
  EXPECT_EQ(UnfinishedBlockingCalls(), 2u);

  Release();
  EXPECT_EQ(Ready(next), 7);
  // The count drops only after each function returns, which can be after its result is seen, so
  // this polls.
  WaitFor("both calls to return", [] { return UnfinishedBlockingCalls() == 0; });
}

}  // namespace
}  // namespace zendor::kit::runtime
