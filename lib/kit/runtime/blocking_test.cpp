#include "lib/kit/runtime/blocking.h"

#include <future>
#include <string>
#include <thread>

#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <gtest/gtest.h>

#include "lib/kit/runtime/io.h"

namespace zendor::kit::runtime {
namespace {

using namespace std::chrono_literals;

TEST(RunBlockingTest, ResultShapes) {
  EXPECT_EQ(RunSync(RunBlocking(Background(), [] { return 42; })), 42);
  EXPECT_FALSE(RunSync(RunBlocking(Background(), [] {})));

  const errors::Error failed = errors::New("failed");
  EXPECT_EQ(RunSync(RunBlocking(Background(), [&] { return failed; })), failed);
  errors::Result<std::string> result = RunSync(RunBlocking(
      Background(), [&]() -> errors::Result<std::string> { return tl::unexpected(failed); }));
  EXPECT_EQ(result.error(), failed);

  auto [ctx, cancel] = WithCancel(Background());
  cancel();
  bool ran = false;
  EXPECT_EQ(RunSync(RunBlocking(ctx, [&] { ran = true; })), Canceled);
  EXPECT_FALSE(ran);
}

// The call runs on a pool thread and the coroutine comes back to its own strand.
TEST(RunBlockingTest, RunsOffTheRuntimeAndResumesOnCallerStrand) {
  auto check = []() -> Task<bool> {
    auto executor = co_await boost::asio::this_coro::executor;
    std::thread::id caller = std::this_thread::get_id();
    auto call = RunBlocking(Background(), [] { return std::this_thread::get_id(); });
    auto worker = co_await std::move(call);
    auto* strand = executor.target<boost::asio::strand<boost::asio::io_context::executor_type>>();
    co_return *worker != caller && strand != nullptr && strand->running_in_this_thread();
  };
  EXPECT_TRUE(RunSync(check()));
}

TEST(RunBlockingTest, ContextEndsAwaitWhileCallRuns) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> finished;
  auto [ctx, cancel] = WithCancel(Background());
  auto call = SpawnFuture(RunBlocking(ctx, [released, &finished] {
    released.wait();
    finished.set_value();
    return 1;
  }));
  EXPECT_EQ(call.wait_for(10ms), std::future_status::timeout);
  cancel();
  ASSERT_EQ(call.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(call.get().error(), Canceled);
  // The call itself runs to completion; its result is dropped.
  release.set_value();
  EXPECT_EQ(finished.get_future().wait_for(10s), std::future_status::ready);
}

}  // namespace
}  // namespace zendor::kit::runtime
