/*
 * Sets up a test fixture that runs the same tests against the blocking pool or the compute pool.
 * Each pool struct gives a name, a start that sizes only that pool, a way to run a job on it and a
 * count of queued jobs. SetUp restarts the process runtime with one pool thread and room for two
 * waiting jobs. Occupy takes that thread with a job that waits on a shared future. Release sets
 * that future, and TearDown releases it and restarts the runtime with its defaults.
 */
#pragma once

#include <cstddef>
#include <future>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "lib/kit/runtime/blocking.h"
#include "lib/kit/runtime/compute.h"
#include "lib/kit/runtime/io.h"
#include "lib/kit/runtime/testing/wait_for.h"

namespace zendor::kit::runtime {

// The blocking pool as OneThreadPoolTest drives it.
struct ProcessBlockingPool {
  static constexpr const char* kName = "blocking";
  static void Start(int threads, std::size_t queue) {
    // Two I/O loops, then the blocking pool's thread count and queue length.
    Runtime::Process().Start(2, threads, queue);
  }
  template <class F>
  static auto Run(Context ctx, F fn) {
    return RunBlocking(Runtime::Process().Blocking(), std::move(ctx), std::move(fn));
  }
  static std::size_t Queued() { return Runtime::Process().BlockingQueued(); }
};

// The compute pool as OneThreadPoolTest drives it.
struct ComputePool {
  static constexpr const char* kName = "compute";
  static void Start(int threads, std::size_t queue) {
    // The blocking pool keeps its defaults; only the compute pool is sized here.
    Runtime::Process().Start(2, Runtime::kDefaultBlockingThreads, Runtime::kDefaultBlockingQueue,
                             threads, queue);
  }
  template <class F>
  static auto Run(Context ctx, F fn) {
    return RunCompute(std::move(ctx), std::move(fn));
  }
  static std::size_t Queued() { return Runtime::Process().ComputeQueued(); }
};

// The process runtime with two I/O threads, one thread in Pool and room for
// two jobs waiting for it; Occupy takes that thread until Release.
template <class Pool>
class OneThreadPoolTest : public testing::Test {
 protected:
  void SetUp() override {
    // Stops whatever runtime an earlier test left running, so the pool starts with these sizes.
    Runtime::Process().Stop();
    Pool::Start(1, 2);
  }
  void TearDown() override {
    // Frees an occupied thread first, so a held job does not keep the pool busy for up to
    // kTestWait while the runtime stops.
    Release();
    Runtime::Process().Stop();
    Runtime::Process().Start();
  }

  std::future<errors::Error> Occupy() {
    std::promise<void> started;
    // Occupy returns only after started is set, and the job uses it for nothing else after that.
    auto call = SpawnFuture(Pool::Run(Background(), [&started, released = released_] {
      started.set_value();
      released.wait_for(kTestWait);
    }));
    Ready(started.get_future(), std::string("the ") + Pool::kName + " thread to be taken");
    return call;
  }

  void Release() {
    // Once released, released_ is empty, so a second call, such as TearDown after a test's own
    // Release, returns at once instead of setting the promise twice.
    if (!released_.valid()) return;
    release_.set_value();
    released_ = {};
  }

  static void WaitQueued(std::size_t n) {
    WaitFor(std::to_string(n) + " queued " + Pool::kName + " jobs",
            [n] { return Pool::Queued() == n; });
  }

 private:
  std::promise<void> release_;
  // Every job that Occupy starts gets a copy of this one future, so a single Release lets them all
  // end.
  std::shared_future<void> released_ = release_.get_future().share();
};

}  // namespace zendor::kit::runtime
