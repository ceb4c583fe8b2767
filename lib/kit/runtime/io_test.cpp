#include "lib/kit/runtime/io.h"

#include <future>

#include <boost/asio/detached.hpp>
#include <gtest/gtest.h>

#include "lib/kit/runtime/channel.h"
#include "lib/kit/runtime/context.h"

namespace zendor::kit::runtime {
namespace {

using namespace std::chrono_literals;

// Stop returns while tasks still wait, some woken by a cancelled context and
// not yet run; destroying the runtime then destroys what it still queues.
TEST(RuntimeTest, StopAndRestartWithWaitingTasks) {
  Runtime runtime;
  runtime.Start(2, 1);
  EXPECT_TRUE(runtime.Running());
  auto [ctx, cancel] = WithCancel(Background());
  Channel<int> never(0);
  for (int i = 0; i < 200; ++i) {
    boost::asio::co_spawn(boost::asio::make_strand(runtime.Executor()),
                          [](Context c, Channel<int> ch) -> Task<void> {
                            co_await c.Done();
                            Task<std::optional<int>> receive = ch.Receive(Background());
                            co_await std::move(receive);
                          }(ctx, never),
                          boost::asio::detached);
  }
  cancel();
  runtime.Stop();
  EXPECT_FALSE(runtime.Running());

  runtime.Start(2, 1);
  auto answer = boost::asio::co_spawn(
      runtime.Executor(), []() -> Task<int> { co_return 42; }(), boost::asio::use_future);
  ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(answer.get(), 42);
  runtime.Stop();
}

}  // namespace
}  // namespace zendor::kit::runtime
