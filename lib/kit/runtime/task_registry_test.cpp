/*
 * Tests StartLabeledTask and the process-wide TaskRegistry. A task is listed with its merged
 * labels while it runs and leaves the registry after its coroutine ends. Cancelling one context
 * ends waits on a channel, a timer and a blocking call. TaskRegistry::Wait returns at its deadline
 * with the tasks still live, or as soon as the last one ends. An exception ends only its own task
 * and reaches the reporter with that task's labels, while a blocking call's exception reaches the
 * coroutine that awaits it. Tasks are found by their origin label, as the registry holds every
 * labelled task of the process.
 */
#include "lib/kit/runtime/task_registry.h"

#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "lib/kit/runtime/blocking.h"
#include "lib/kit/runtime/channel.h"
#include "lib/kit/runtime/clock.h"
#include "lib/kit/runtime/io.h"
#include "lib/kit/runtime/manual_clock.h"
#include "lib/kit/runtime/signal.h"
#include "lib/kit/runtime/testing/wait_for.h"

namespace zendor::kit::runtime {
namespace {

using namespace std::chrono_literals;

// Scans a snapshot for a task whose origin label matches exactly and gives a copy of it, or
// nullopt.
std::optional<TaskInfo> FindTask(const std::string& origin) {
  for (TaskInfo& task : TaskRegistry::Snapshot()) {
    for (const Label& label : task.Labels) {
      if (label.Key == "origin" && label.Value == origin) return task;
    }
  }
  return std::nullopt;
}

// Waits for a task that was told to end to leave the registry.
void WaitGone(const std::string& origin) {
  // The listing is released only after the coroutine has ended, in the spawn's completion, so
  // leaving the registry trails the release and has to be polled.
  WaitFor("the " + origin + " tasks to leave the registry", [&] { return !FindTask(origin); });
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
  // The task has started running by now, and its state was set to kRunning before fn was called.
  ASSERT_TRUE(Await(started.Wait(Background())));

  std::optional<TaskInfo> task = FindTask("registry-test");
  ASSERT_TRUE(task);
  // The given role replaces the inherited one in its place, the inherited device stays, and the
  // new origin comes after them.
  EXPECT_EQ(task->Labels,
            (Labels{{"role", "poller"}, {"device", "r1"}, {"origin", "registry-test"}}));
  EXPECT_EQ(task->State, TaskState::kRunning);
  // Started is read from the system clock when the task is registered, after before was taken.
  EXPECT_GE(task->Started, before);

  release.Fire();
  WaitGone("registry-test");
}

// Cancelling one context reaches a task blocked on a channel, one asleep on a
// timer and one awaiting a blocking call.
TEST(TaskRegistryTest, CancellationReachesEveryKindOfWait) {
  Runtime::Process().Start();
  auto [ctx, cancel] = WithCancel(Background());
  Channel<std::string> results(3);
  // Nothing sends on idle, so its Receive can end only through the context.
  Channel<int> idle(0);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> call_started;

  // The report is sent with Background so that the ended context does not stop the send; the text
  // is that context's error.
  auto report = [results](Context c) -> Task<void> {
    Task<errors::Error> send = results.Send(Background(), c.Err().Message());
    co_await std::move(send);
  };
  StartLabeledTask(ctx, {{"role", "channel"}, {"origin", "cancel-test"}},
                   [idle, report](Context c) -> Task<void> {
                     Task<std::optional<int>> receive = idle.Receive(c);
                     std::optional<int> value = co_await std::move(receive);
                     // A receive ended by cancellation gives no value.
                     EXPECT_EQ(value, std::nullopt);
                     Task<void> reported = report(c);
                     co_await std::move(reported);
                   });
  StartLabeledTask(ctx, {{"role", "timer"}, {"origin", "cancel-test"}},
                   [report](Context c) -> Task<void> {
                     // An hour's sleep can end within the test only through cancellation.
                     Task<errors::Error> sleep = RealClock().Sleep(c, 1h);
                     errors::Error err = co_await std::move(sleep);
                     EXPECT_EQ(err, Canceled);
                     Task<void> reported = report(c);
                     co_await std::move(reported);
                   });
  StartLabeledTask(ctx, {{"role", "blocking"}, {"origin", "cancel-test"}},
                   [report, released, &call_started](Context c) -> Task<void> {
                     // The function signals that it has started, then holds the pool thread until
                     // released or until kTestWait passes.
                     auto call = RunBlocking(Runtime::Process().Blocking(), c, [released, &call_started] {
                       call_started.set_value();
                       released.wait_for(kTestWait);
                     });
                     auto result = co_await std::move(call);
                     // The awaiting task gets Canceled while the function still holds its thread:
                     // all three reports arrive below before release is set.
                     EXPECT_EQ(result, Canceled);
                     Task<void> reported = report(c);
                     co_await std::move(reported);
                   });
  // Cancels only after the blocking function is running, so the cancel reaches a call that is in
  // progress.
  Ready(call_started.get_future(), "the blocking call to start");
  cancel();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Await(results.Receive(Background())), "context canceled");
  }
  // Lets the blocking function return and free its pool thread.
  release.set_value();
  WaitGone("cancel-test");
}

// The orderly stop joins the labelled tasks: Wait returns at its deadline with
// those still running, or as soon as the last one ends.
TEST(TaskRegistryTest, WaitJoinsTasksUntilDeadline) {
  Runtime::Process().Start();
  ManualClock clock;
  Signal release;
  auto [ctx, cancel] = WithCancel(Background());
  // This task waits with Background, not ctx, so the cancel does not end it.
  StartLabeledTask(ctx, {{"role", "stuck"}, {"origin", "wait-test"}},
                   [release](Context) -> Task<void> {
                     Task<bool> released = release.Wait(Background());
                     co_await std::move(released);
                   });
  StartLabeledTask(ctx, {{"role", "prompt"}, {"origin", "wait-test"}},
                   [](Context c) -> Task<void> { co_await c.Done(); });
  cancel();

  auto at_deadline =
      std::async(std::launch::async, [&] { return TaskRegistry::Wait(clock, clock.Now() + 10s); });
  // Waits until Wait's deadline timer is on the manual clock.
  clock.BlockUntilPending(1);
  WaitFor("the prompt task to end", [] { return TaskRegistry::Size() == 1; });
  // One task is still live, so the prompt task's end did not wake Wait.
  EXPECT_TRUE(Pending(at_deadline));
  // Reaching the deadline runs the timer, which marks it passed and wakes Wait.
  clock.Advance(10s);
  std::vector<TaskInfo> left = Ready(at_deadline, "Wait to return at its deadline");
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].Labels, (Labels{{"role", "stuck"}, {"origin", "wait-test"}}));

  auto joined =
      std::async(std::launch::async, [&] { return TaskRegistry::Wait(clock, clock.Now() + 10s); });
  EXPECT_TRUE(Pending(joined));
  release.Fire();
  // The last task's end brings the live count to zero and wakes Wait before its deadline, and the
  // snapshot is then empty.
  EXPECT_TRUE(Ready(joined, "Wait to return when the last task ends").empty());
}

TEST(TaskRegistryTest, ExceptionEndsItsTaskOnlyAndIsReportedWithItsLabels) {
  Runtime::Process().Start();
  std::mutex mu;
  std::vector<std::string> reports;
  // The reporter is called on a runtime thread, so reports is guarded by mu.
  SetTaskExceptionReporter([&](std::string_view message, const Labels& labels) {
    std::lock_guard lock(mu);
    reports.push_back(std::string(message) + " " + LabelsText(labels));
  });
  Signal release;
  StartLabeledTask(Background(), {{"role", "bystander"}, {"origin", "contain-test"}},
                   [release](Context ctx) -> Task<void> { co_await release.Wait(ctx); });
  StartLabeledTask(WithLabels(Background(), {{"device", "r1"}}),
                   {{"role", "thrower"}, {"origin", "contain-test-thrower"}},
                   [](Context) -> Task<void> {
                     throw std::runtime_error("boom");
                     // Makes the lambda a coroutine, so the throw escapes the task rather than the
                     // call that builds it.
                     co_return;
                   });
  // FindTask compares the origin exactly, so the bystander's "contain-test" is not mistaken for
  // this one.
  WaitGone("contain-test-thrower");
  EXPECT_TRUE(FindTask("contain-test")) << "a task of its own";
  {
    std::lock_guard lock(mu);
    // The report carries the inherited device label first, then the task's role and origin.
    EXPECT_EQ(reports,
              std::vector<std::string>{"boom device=r1 role=thrower origin=contain-test-thrower"});
  }
  // The process goes on: a new task runs and the registry empties.
  std::future<void> next = SpawnFuture([]() -> Task<void> { co_return; }());
  Ready(next, "a task after the exception");
  release.Fire();
  WaitGone("contain-test");
  // Restores the standard-error report; the lambda refers to locals of this test.
  SetTaskExceptionReporter(nullptr);
}

TEST(TaskRegistryTest, ExceptionOfABlockingCallReachesItsCaller) {
  Runtime::Process().Start();
  auto call = []() -> Task<std::string> {
    try {
      auto run = RunBlocking(Runtime::Process().Blocking(), Background(), []() -> int { throw std::out_of_range("no slot"); });
      // Awaiting the call rethrows the function's exception in this coroutine.
      co_await std::move(run);
    } catch (const std::out_of_range& e) {
      co_return e.what();
    }
    // Reached only if the call did not throw.
    co_return "";
  };
  EXPECT_EQ(Ready(SpawnFuture(call()), "the blocking call"), "no slot");
}

}  // namespace
}  // namespace zendor::kit::runtime
