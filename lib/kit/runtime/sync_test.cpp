/*
 * Tests the runtime's WaitGroup, Signal and AsyncMutex. WaitGroup waits end when the count returns
 * to zero, whether awaited or blocking a thread, and the group can be reused after that. A
 * blocking wait can also end at a deadline on a manual clock. Signal is a one-shot event whose
 * copies share one state, and a cancelled wait on it leaves it unfired. AsyncMutex keeps holders
 * apart across suspensions, serves waiters in queue order and skips a waiter whose context was
 * cancelled.
 */
#include <algorithm>
#include <future>
#include <memory>
#include <stdexcept>
#include <mutex>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "lib/kit/runtime/async_mutex.h"
#include "lib/kit/runtime/io.h"
#include "lib/kit/runtime/manual_clock.h"
#include "lib/kit/runtime/signal.h"
#include "lib/kit/runtime/testing/wait_for.h"
#include "lib/kit/runtime/wait_group.h"

namespace zendor::kit::runtime {
namespace {

using namespace std::chrono_literals;

TEST(WaitGroupTest, WaitsForEveryDone) {
  WaitGroup wg;
  Await(wg.Wait());  // zero: at once

  wg.Add(2);
  auto waiter = SpawnFuture(wg.Wait());
  // WaitBlocking blocks its caller, so it runs on a thread of its own; both kinds of wait must be
  // released by the same last Done.
  auto blocking = std::async(std::launch::async, [&] { wg.WaitBlocking(); });
  wg.Done();
  // After one Done of two the count is 1, so neither wait may have ended yet.
  EXPECT_TRUE(Pending(waiter));
  EXPECT_TRUE(Pending(blocking));
  wg.Done();
  Ready(waiter);
  Ready(blocking);

  // Reusable once back at zero.
  wg.Add();
  auto again = SpawnFuture(wg.Wait());
  EXPECT_TRUE(Pending(again));
  wg.Done();
  Ready(again);

  // The count is back at zero, so this Done has no matching Add and must throw.
  EXPECT_THROW(wg.Done(), std::logic_error);
}

// The waiter that the last Done wakes may run on another thread at once and
// destroy the group while Done is still inside it.
TEST(WaitGroupTest, AWokenWaiterMayDestroyTheGroup) {
  // Many rounds give the woken waiter's reset many chances to overlap the end of Done.
  for (int round = 0; round < 200; ++round) {
    auto wg = std::make_unique<WaitGroup>();
    wg->Add();
    // The unique_ptr is taken by reference so that reset destroys the group from inside the woken
    // coroutine, possibly while Done is still running on this thread.
    auto waiter = [](std::unique_ptr<WaitGroup>& group) -> Task<void> {
      Task<void> wait = group->Wait();
      co_await std::move(wait);
      group.reset();
    };
    auto woken = SpawnFuture(waiter(wg));
    // Done is called through a raw pointer because the waiter may reset wg on another thread while
    // Done runs.
    WaitGroup* raw = wg.get();
    raw->Done();
    Ready(woken, "the waiter to end");
  }
}

TEST(WaitGroupTest, BlockingWaitEndsAtItsDeadline) {
  ManualClock clock;
  WaitGroup wg;
  wg.Add();
  auto bounded =
      std::async(std::launch::async, [&] { return wg.WaitBlocking(clock, clock.Now() + 15s); });
  // Waits until the blocking wait has its deadline timer on the clock, so that the advances below
  // reach it.
  clock.BlockUntilPending(1);
  clock.Advance(14s);
  // After 14s the deadline is still 1s away; the next 1s reaches exactly 15s.
  EXPECT_TRUE(Pending(bounded));
  clock.Advance(1s);
  // The count is still 1, so the wait that ended at its deadline gives false.
  EXPECT_FALSE(Ready(bounded, "the wait to end at its deadline"));

  // The timed-out wait changed nothing, so the count is still 1 from the Add above.
  auto done =
      std::async(std::launch::async, [&] { return wg.WaitBlocking(clock, clock.Now() + 15s); });
  clock.BlockUntilPending(1);
  wg.Done();
  // The count reaches zero before the deadline, so this wait gives true.
  EXPECT_TRUE(Ready(done, "the wait to end with the last Done"));
}

TEST(SignalTest, FireWakesWaitersOnce) {
  Signal signal;
  // A copy shares state_, so firing signal wakes a waiter on same.
  Signal same = signal;
  auto [ctx, cancel] = WithCancel(Background());
  auto waiter = SpawnFuture(same.Wait(Background()));
  // Cancelling ctx wakes this waiter with a reason other than fired, so it leaves the queue and
  // gives false without firing the signal.
  auto cancelled = SpawnFuture(signal.Wait(ctx));
  EXPECT_TRUE(Pending(waiter));
  cancel();
  EXPECT_FALSE(Ready(cancelled));
  EXPECT_FALSE(signal.Fired());

  signal.Fire();
  // The second Fire finds fired already set and returns without waking anything.
  signal.Fire();
  EXPECT_TRUE(Ready(waiter));
  EXPECT_TRUE(same.Fired());
  // Fired wins over an ended context.
  EXPECT_TRUE(Await(signal.Wait(ctx)));
}

// Tasks that hold the lock across a suspension never overlap.
TEST(AsyncMutexTest, ExcludesAcrossSuspension) {
  AsyncMutex mu;
  int inside = 0;
  int max_inside = 0;
  std::vector<std::future<void>> tasks;
  for (int i = 0; i < 16; ++i) {
    // Sixteen tasks each take the lock twenty times.
    tasks.push_back(SpawnFuture([](AsyncMutex& m, int& in, int& max_in) -> Task<void> {
      for (int round = 0; round < 20; ++round) {
        Task<AsyncMutex::Guard> locking = m.Lock(Background());
        AsyncMutex::Guard guard = co_await std::move(locking);
        EXPECT_TRUE(guard);
        max_in = std::max(max_in, ++in);
        auto executor = co_await boost::asio::this_coro::executor;
        // Yields to the executor while holding the lock, so other tasks run; if the mutex let one
        // in, inside would reach 2.
        co_await boost::asio::post(executor, boost::asio::use_awaitable);
        --in;
      }
    }(mu, inside, max_inside)));
  }
  for (auto& t : tasks) Ready(t);
  EXPECT_EQ(max_inside, 1);
}

TEST(AsyncMutexTest, WaitersInOrderAndCancelledWaiterSkipped) {
  AsyncMutex mu;
  // The test holds the lock, so every later Lock has to queue.
  auto held = Await(mu.Lock(Background()));
  ASSERT_TRUE(held);

  std::vector<int> order;
  std::mutex order_mu;
  // Every waiter starts on one loop, whose thread runs them in the order they
  // were spawned, so each has queued before the next begins.
  Runtime::Process().Start();
  auto one_loop = Runtime::Process().NextLoop().Executor();
  auto take = [&](Context ctx, int id) {
    return boost::asio::co_spawn(
        one_loop,
        [](AsyncMutex& m, Context c, int id, std::vector<int>& out,
           std::mutex& out_mu) -> Task<bool> {
          Task<AsyncMutex::Guard> locking = m.Lock(c);
          AsyncMutex::Guard guard = co_await std::move(locking);
          // A Lock ended by a cancelled context gives an empty guard, so nothing is recorded.
          if (!guard) co_return false;
          std::lock_guard lock(out_mu);
          out.push_back(id);
          co_return true;
        }(mu, std::move(ctx), id, order, order_mu),
        boost::asio::use_future);
  };
  auto [ctx, cancel] = WithCancel(Background());
  auto first = take(Background(), 1);
  EXPECT_TRUE(Pending(first));
  auto cancelled = take(ctx, 2);
  EXPECT_TRUE(Pending(cancelled));
  auto third = take(Background(), 3);
  EXPECT_TRUE(Pending(third));

  // The middle waiter is cancelled while the lock is still held, so it never gets the guard.
  cancel();
  EXPECT_FALSE(Ready(cancelled));
  // Unlock passes the lock to waiter 1; its guard goes when its coroutine ends, and the lock
  // passes to waiter 3, skipping the cancelled 2.
  held.Unlock();
  EXPECT_TRUE(Ready(first));
  EXPECT_TRUE(Ready(third));
  EXPECT_EQ(order, (std::vector<int>{1, 3}));
  // Every guard is gone, so the lock is free again.
  EXPECT_TRUE(Await(mu.Lock(Background())));
}

}  // namespace
}  // namespace zendor::kit::runtime
