#include "lib/kit/runtime/blocking_pool.h"

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/kit/runtime/blocking.h"
#include "lib/kit/runtime/io.h"
#include "lib/kit/runtime/testing/wait_for.h"

namespace zendor::kit::runtime {
namespace {

using namespace std::chrono_literals;

// Jobs that hold their thread until the test releases them.
class HungJobs {
 public:
  ~HungJobs() { Release(); }

  // Takes one thread of pool (the process pool when null) until Release.
  std::future<errors::Error> Hold(BlockingPool* pool) {
    auto hang = [released = released_, this] {
      {
        std::lock_guard lock(mu_);
        ++started_;
      }
      released.wait_for(kTestWait);
    };
    return pool != nullptr ? SpawnFuture(RunBlocking(*pool, Background(), hang))
                           : SpawnFuture(RunBlocking(Runtime::Process().Blocking(), Background(), hang));
  }

  void WaitStarted(int n) {
    WaitFor(std::to_string(n) + " hung jobs to start", [this, n] {
      std::lock_guard lock(mu_);
      return started_ == n;
    });
  }

  void Release() {
    std::call_once(once_, [this] { release_.set_value(); });
  }

 private:
  std::promise<void> release_;
  std::shared_future<void> released_ = release_.get_future().share();
  std::once_flag once_;
  std::mutex mu_;
  int started_ = 0;
};

// Whatever holds every thread of one pool, with more of its jobs queued,
// the job of another pool runs at once.
TEST(BlockingPoolTest, HungPoolDelaysNoOtherPool) {
  BlockingPool writes("writes", 2);
  BlockingPool lookups("lookups", 1);
  HungJobs hung;
  std::vector<std::future<errors::Error>> held;
  for (int i = 0; i < 3; ++i) held.push_back(hung.Hold(&writes));
  for (int i = 0; i < Runtime::kDefaultBlockingThreads + 1; ++i) held.push_back(hung.Hold(nullptr));
  hung.WaitStarted(2 + Runtime::kDefaultBlockingThreads);
  WaitFor("a write and a process job queued",
          [&] { return writes.Queued() == 1 && Runtime::Process().BlockingQueued() == 1; });

  EXPECT_EQ(Ready(SpawnFuture(RunBlocking(lookups, Background(), [] { return 7; })),
                  "a lookup beside the hung writes", 5s),
            7);

  hung.Release();
  for (auto& f : held) EXPECT_FALSE(Ready(f));
}

struct Wait {
  std::string kind;
  std::chrono::steady_clock::duration waited;
};

class BlockingWaitTest : public testing::Test {
 protected:
  void SetUp() override {
    SetBlockingWaitReporter([this](std::string_view kind, std::chrono::steady_clock::duration d) {
      std::lock_guard lock(mu_);
      waits_.push_back({std::string(kind), d});
    });
  }
  void TearDown() override { SetBlockingWaitReporter(nullptr); }

  std::vector<Wait> Waits() {
    std::lock_guard lock(mu_);
    return waits_;
  }

 private:
  std::mutex mu_;
  std::vector<Wait> waits_;
};

// Only a job that found no thread free is reported, once, with its pool's
// kind and how long it waited; the pool's threads stay within its bound.
TEST_F(BlockingWaitTest, AJobThatWaitsForAThreadIsReportedOnce) {
  BlockingPool pool("uploads", 1, 4);
  EXPECT_EQ(Await(RunBlocking(pool, Background(), [] { return 1; })), 1);
  EXPECT_EQ(Await(RunBlocking(pool, Background(), [] { return 2; })), 2);
  EXPECT_TRUE(Waits().empty());

  HungJobs hung;
  auto held = hung.Hold(&pool);
  hung.WaitStarted(1);
  const auto submitted = std::chrono::steady_clock::now();
  auto waiting = SpawnFuture(RunBlocking(pool, Background(), [] { return 3; }));
  WaitFor("the second job to queue", [&] { return pool.Queued() == 1; });
  const auto seen_queued = std::chrono::steady_clock::now();
  const auto releasing = std::chrono::steady_clock::now();
  hung.Release();
  EXPECT_EQ(Ready(waiting), 3);
  EXPECT_FALSE(Ready(held));
  const auto done = std::chrono::steady_clock::now();

  const auto waits = Waits();
  ASSERT_EQ(waits.size(), 1u);
  EXPECT_EQ(waits[0].kind, "uploads");
  EXPECT_GE(waits[0].waited, releasing - seen_queued);
  EXPECT_LE(waits[0].waited, done - submitted);
}

// A call whose caller gave up (the stop) while it waited never runs, so no
// wait is reported for it; the pool's thread is free for the next.
TEST_F(BlockingWaitTest, ACallSkippedAfterItsContextEndedReportsNoWait) {
  BlockingPool pool("uploads", 1);
  HungJobs hung;
  auto held = hung.Hold(&pool);
  hung.WaitStarted(1);
  auto [ctx, cancel] = WithCancel(Background());
  bool ran = false;
  auto skipped = SpawnFuture(RunBlocking(pool, ctx, [&ran] { ran = true; }));
  WaitFor("the call to queue", [&] { return pool.Queued() == 1; });
  cancel();
  EXPECT_TRUE(errors::Is(Ready(skipped), Canceled));
  hung.Release();
  EXPECT_FALSE(Ready(held));
  WaitFor("the skipped call to leave the queue", [&] { return pool.Queued() == 0; });
  EXPECT_EQ(Await(RunBlocking(pool, Background(), [] { return 4; })), 4);
  EXPECT_FALSE(ran);
  EXPECT_TRUE(Waits().empty()) << Waits()[0].kind;
}

// A pool dropped while its jobs hang returns at once; its queued jobs still
// run and resume their callers.
TEST(BlockingPoolTest, DroppedPoolLetsItsJobsFinish) {
  HungJobs hung;
  auto pool = std::make_unique<BlockingPool>("writes", 1);
  auto held = hung.Hold(pool.get());
  hung.WaitStarted(1);
  auto queued = SpawnFuture(RunBlocking(*pool, Background(), [] { return 5; }));
  WaitFor("the job to queue", [&] { return pool->Queued() == 1; });
  pool.reset();
  hung.Release();
  EXPECT_FALSE(Ready(held));
  EXPECT_EQ(Ready(queued), 5);
}

}  // namespace
}  // namespace zendor::kit::runtime
