#include "lib/kit/runtime/task_registry.h"

#include <future>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "lib/kit/runtime/blocking.h"
#include "lib/kit/runtime/channel.h"
#include "lib/kit/runtime/clock.h"
#include "lib/kit/runtime/io.h"
#include "lib/kit/runtime/signal.h"

namespace zendor::kit::runtime {
namespace {

using namespace std::chrono_literals;

std::optional<TaskInfo> FindTask(const std::string& origin) {
  for (TaskInfo& task : TaskRegistry::Snapshot()) {
    for (const Label& label : task.Labels) {
      if (label.Key == "origin" && label.Value == origin) return task;
    }
  }
  return std::nullopt;
}

// Waits (briefly polling) for a task that was told to end to leave the registry.
bool Gone(const std::string& origin) {
  for (int i = 0; i < 10000; ++i) {
    if (!FindTask(origin)) return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

TEST(TaskRegistryTest, ListsTaskWithMergedLabelsWhileItRuns) {
  Runtime::Process().Start();
  Signal started;
  Signal release;
  Context parent = WithLabels(Background(), {{"role", "device"}, {"device", "r1"}});
  auto before = std::chrono::system_clock::now();
  StartLabeledTask(parent, {{"role", "poller"}, {"origin", "registry-test"}},
                   [started, release](Context ctx) -> Task<void> {
                     started.Fire();
                     co_await release.Wait(ctx);
                   });
  ASSERT_TRUE(RunSync(started.Wait(Background())));

  std::optional<TaskInfo> task = FindTask("registry-test");
  ASSERT_TRUE(task);
  EXPECT_EQ(task->Labels,
            (Labels{{"role", "poller"}, {"device", "r1"}, {"origin", "registry-test"}}));
  EXPECT_EQ(task->State, TaskState::kRunning);
  EXPECT_GE(task->Started, before);

  release.Fire();
  EXPECT_TRUE(Gone("registry-test"));
}

// Cancelling one context reaches a task blocked on a channel, one asleep on a
// timer and one awaiting a blocking call.
TEST(TaskRegistryTest, CancellationReachesEveryKindOfWait) {
  Runtime::Process().Start();
  auto [ctx, cancel] = WithCancel(Background());
  Channel<std::string> results(3);
  Channel<int> idle(0);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> call_started;

  auto report = [results](Context c) -> Task<void> {
    Task<errors::Error> send = results.Send(Background(), c.Err().Message());
    co_await std::move(send);
  };
  StartLabeledTask(ctx, {{"role", "channel"}, {"origin", "cancel-test"}},
                   [idle, report](Context c) -> Task<void> {
                     Task<std::optional<int>> receive = idle.Receive(c);
                     std::optional<int> value = co_await std::move(receive);
                     EXPECT_EQ(value, std::nullopt);
                     Task<void> reported = report(c);
                     co_await std::move(reported);
                   });
  StartLabeledTask(ctx, {{"role", "timer"}, {"origin", "cancel-test"}},
                   [report](Context c) -> Task<void> {
                     Task<errors::Error> sleep = RealClock().Sleep(c, 1h);
                     errors::Error err = co_await std::move(sleep);
                     EXPECT_EQ(err, Canceled);
                     Task<void> reported = report(c);
                     co_await std::move(reported);
                   });
  StartLabeledTask(ctx, {{"role", "blocking"}, {"origin", "cancel-test"}},
                   [report, released, &call_started](Context c) -> Task<void> {
                     auto call = RunBlocking(c, [released, &call_started] {
                       call_started.set_value();
                       released.wait();
                     });
                     auto result = co_await std::move(call);
                     EXPECT_EQ(result, Canceled);
                     Task<void> reported = report(c);
                     co_await std::move(reported);
                   });
  call_started.get_future().wait();
  cancel();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(RunSync(results.Receive(Background())), "context canceled");
  }
  release.set_value();
  EXPECT_TRUE(Gone("cancel-test"));
}

TEST(TaskRegistryDeathTest, ExceptionInTaskEndsProcessWithStatus2) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto throwing_task = [] {
    Runtime::Process().Start();
    StartLabeledTask(Background(), {{"role", "thrower"}, {"origin", "death-test"}},
                     [](Context) -> Task<void> {
                       throw std::runtime_error("boom");
                       co_return;
                     });
    std::this_thread::sleep_for(30s);
  };
  EXPECT_EXIT(throwing_task(), testing::ExitedWithCode(2),
              "panic: boom role=thrower origin=death-test");
  EXPECT_EXIT(
      {
        SetTaskExceptionReporter([](std::string_view message, const Labels& labels) {
          fprintf(stderr, "reported %s from %s\n", std::string(message).c_str(),
                  labels.at(0).Value.c_str());
        });
        throwing_task();
      },
      testing::ExitedWithCode(2), "reported boom from thrower");
}

}  // namespace
}  // namespace zendor::kit::runtime
