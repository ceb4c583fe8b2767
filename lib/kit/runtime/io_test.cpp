#include "lib/kit/runtime/io.h"

#include <atomic>
#include <future>

#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/kit/runtime/channel.h"
#include "lib/kit/runtime/context.h"
#include "lib/kit/runtime/testing/wait_for.h"
#include "lib/kit/testing/descriptor_limit.h"

namespace zendor::kit::runtime {
namespace {

using namespace std::chrono_literals;

// Counts the coroutine frames that hold one.
struct LiveFrame {
  static inline std::atomic<int> count = 0;
  LiveFrame() { ++count; }
  LiveFrame(const LiveFrame&) = delete;
  ~LiveFrame() { --count; }
};

// Stop returns while tasks still wait, some woken by a cancelled context and
// not yet run; destroying the runtime then destroys what it still queues and
// the tasks parked for ever on a channel that only they hold.
TEST(RuntimeTest, StopAndRestartWithWaitingTasks) {
  {
    Runtime runtime;
    runtime.Start(2, 1);
    EXPECT_TRUE(runtime.Running());
    auto [ctx, cancel] = WithCancel(Background());
    Channel<int> never(0);
    std::atomic<int> receiving = 0;
    for (int i = 0; i < 200; ++i) {
      boost::asio::co_spawn(boost::asio::make_strand(runtime.Executor()),
                            [](Context c, Channel<int> ch,
                               std::atomic<int>& receiving) -> Task<void> {
                              LiveFrame frame;
                              co_await c.Done();
                              Task<std::optional<int>> receive = ch.Receive(Background());
                              ++receiving;
                              co_await std::move(receive);
                            }(ctx, never, receiving),
                            boost::asio::detached);
    }
    cancel();
    runtime.Stop();
    EXPECT_FALSE(runtime.Running());

    runtime.Start(2, 1);
    auto answer = boost::asio::co_spawn(
        runtime.Executor(), []() -> Task<int> { co_return 42; }(), boost::asio::use_future);
    EXPECT_EQ(Ready(answer, "a task on the restarted runtime"), 42);
    // Stop lets each running task reach its next suspension: the receive.
    WaitFor("the woken tasks to receive", [&] { return receiving == 200; });
    runtime.Stop();
  }
  EXPECT_EQ(LiveFrame::count, 0);
}

// The loops take their descriptors as the runtime starts, not at their first
// timer or socket, where Asio would throw for want of one.
TEST(RuntimeTest, AStartWithoutDescriptorsIsAnErrorNamingWhatCouldNotBeOpened) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the sanitizers' own checks need descriptors: without any they report "
                  "valid objects as invalid";
#endif
  Runtime runtime;
  {
    testing::NoSpareDescriptors none;
    ASSERT_TRUE(none.Holds());
    errors::Error err = runtime.Start(2, 1);
    EXPECT_THAT(err.Message(), ::testing::StartsWith("could not open an event loop: "));
    EXPECT_THAT(err.Message(), ::testing::HasSubstr("Too many open files"));
    EXPECT_FALSE(runtime.Running());
  }
  ASSERT_FALSE(runtime.Start(2, 1));
  testing::NoSpareDescriptors none;
  ASSERT_TRUE(none.Holds());
  // Every loop, the one not yet used included, arms timers without a new one.
  for (int i = 0; i < 2; ++i) {
    auto slept = boost::asio::co_spawn(
        runtime.NextLoop().Executor(),
        []() -> Task<bool> {
          boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, 1ms);
          co_await timer.async_wait(boost::asio::use_awaitable);
          co_return true;
        }(),
        boost::asio::use_future);
    EXPECT_TRUE(Ready(slept, "a timer on a loop"));
  }
  none.Restore();
  runtime.Stop();
}

}  // namespace
}  // namespace zendor::kit::runtime
