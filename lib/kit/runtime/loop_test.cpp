#include "lib/kit/runtime/loop.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "lib/kit/runtime/blocking.h"
#include "lib/kit/runtime/clock.h"
#include "lib/kit/runtime/context.h"
#include "lib/kit/runtime/io.h"
#include "lib/kit/runtime/signal.h"
#include "lib/kit/runtime/task_registry.h"
#include "lib/kit/runtime/testing/wait_for.h"

namespace zendor::kit::runtime {
namespace {

using namespace std::chrono_literals;

// Where each step of a test ran.
struct Seen {
  std::mutex mu;
  std::vector<const Loop*> loops;
  void Note(const Loop* loop) {
    std::lock_guard lock(mu);
    loops.push_back(loop);
  }
  std::vector<const Loop*> Get() {
    std::lock_guard lock(mu);
    return loops;
  }
};

// A task given a loop runs there, and so do the tasks it starts, from its own
// thread under any context or from another thread under its context, and the
// timers it arms: no step of it crosses to another thread.
TEST(LoopTest, TaskAndWhatItStartsStayOnItsLoop) {
  Runtime::Process().Start();
  Loop& home = Runtime::Process().NextLoop();
  auto seen = std::make_shared<Seen>();
  Signal done;
  StartLabeledTask(
      WithLoop(Background(), home), {{"role", "loop-test"}, {"origin", "loop-test"}},
      [seen, done](Context ctx) -> Task<void> {
        seen->Note(Loop::Current());
        seen->Note(ctx.TaskLoop());
        StartLabeledTask(Background(), {{"role", "child"}, {"origin", "loop-test"}},
                         [seen](Context) -> Task<void> {
                           seen->Note(Loop::Current());
                           co_return;
                         });
        auto elsewhere = RunBlocking(Runtime::Process().Blocking(), ctx, [seen, ctx] {
          StartLabeledTask(ctx, {{"role", "from-blocking"}, {"origin", "loop-test"}},
                           [seen](Context) -> Task<void> {
                             seen->Note(Loop::Current());
                             co_return;
                           });
        });
        co_await std::move(elsewhere);
        auto [fired_ctx, fired] = WithCancel(Background());
        Timer timer = RealClock().AfterFunc(1ms, [seen, fired = fired] {
          seen->Note(Loop::Current());
          fired();
        });
        auto fire = fired_ctx.Done();
        co_await std::move(fire);
        seen->Note(Loop::Current());
        done.Fire();
      });
  Await(done.Wait(Background()), "the task on its loop");
  WaitFor("the children to run", [&] { return seen->Get().size() == 6; });
  for (const Loop* loop : seen->Get()) EXPECT_EQ(loop, &home);
}

// Tasks started outside the runtime with no loop are spread over the loops.
TEST(LoopTest, TasksFromOutsideTakeTheLoopsInTurn) {
  Runtime::Process().Start(2);
  auto seen = std::make_shared<Seen>();
  constexpr int kTasks = 5;
  for (int i = 0; i < kTasks; ++i) {
    StartLabeledTask(Background(), {{"role", "spread"}, {"origin", "loop-test"}},
                     [seen](Context) -> Task<void> {
                       seen->Note(Loop::Current());
                       co_return;
                     });
  }
  WaitFor("the tasks to run", [&] { return seen->Get().size() == kTasks; });
  std::vector<const Loop*> loops = seen->Get();
  EXPECT_GT(std::set<const Loop*>(loops.begin(), loops.end()).size(), 1u);
  EXPECT_EQ(std::count(loops.begin(), loops.end(), nullptr), 0);
}

}  // namespace
}  // namespace zendor::kit::runtime
