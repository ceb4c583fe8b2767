/*
 * Checks the script engine under concurrent use. Many threads compile one script text into
 * separate instances and run them against their own fake bridges, and a run looping on one thread
 * is ended by cancelling its context from another.
 */
#include <atomic>
#include <future>
#include <latch>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "lib/kit/runtime/context.h"
#include "lib/starlark/starlark.h"
#include "script/engine.h"
#include "script/testing/fake_bridge.h"

namespace zendor::script {
namespace {

// Devices that start together: each thread makes its report instances of one
// script text and runs them, all at once.
TEST(ScriptConcurrency, ManyInstancesOfOneScriptCompileOnceAndRunApart) {
  // Counts executions of the script's top level, which calls count() once each time it runs.
  std::atomic<int> top_level_runs{0};
  Engine engine;
  engine.Define("count", starlark::NewBuiltin("count", [&](starlark::Thread&, std::span<const starlark::Value>,
                                                          std::span<const starlark::Kwarg>) -> starlark::Result<starlark::Value> {
    return starlark::Value::Int(++top_level_runs);
  }));
  const char* code = R"(
load("zendor", "device", "metric")
units = {"k": 1000}
runs = count()
def process(r, idx):
    d = metric("octets", "delta")(r["octets"])
    r.append("device", device().config.name)
    if d != None:
        r.append("delta", d * units["k"], metric=True)
)";
  constexpr int kThreads = 8;
  constexpr int kInstances = 10;
  constexpr int kRuns = 20;
  std::latch start(kThreads);
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      FakeBridge bridge;
      bridge.device.Name = "dev-" + std::to_string(t);
      // The latch releases all threads together, so their compiles overlap.
      start.arrive_and_wait();
      for (int i = 0; i < kInstances; ++i) {
        auto script = engine.Compile("reports/shared.yml", code);
        // A failed compile skips the instance, leaving good short of the expected total.
        if (!script) continue;
        script->Bind(&bridge);
        for (int run = 0; run < kRuns; ++run) {
          // The octets reading rises by 7 per run, so from the second run on the delta is 7 and
          // the appended value is 7 * 1000 = 7000.
          record::Record rec{0, "if", {{"octets", std::uint64_t(run * 7), true, {}, {}}}, false, {}};
          // A run that Process reports as failed is skipped, which also leaves good short.
          if (script->Process(kit::runtime::Background(), rec, {})) continue;
          bool first = run == 0;
          // The first run has only the octets and device fields, because delta gives none on a
          // row's first reading; the device field must name this thread's own bridge.
          bool ok = rec.Fields.size() == (first ? 2u : 3u) &&
                    rec.Fields[1].Value == record::Value("dev-" + std::to_string(t)) &&
                    (first || rec.Fields[2].Value == record::Value(std::uint64_t{7000}));
          if (ok) ++good;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Eighty compiles of one text ran its top level only once.
  EXPECT_EQ(top_level_runs.load(), 1);
  EXPECT_EQ(good.load(), kThreads * kInstances * kRuns);
}

// A device stops from another thread while its script loops.
TEST(ScriptConcurrency, StoppingTheDeviceEndsARunOnAnotherThread) {
  Engine engine;
  std::promise<void> started;
  engine.Define("started", starlark::NewBuiltin("started", [&](starlark::Thread&, std::span<const starlark::Value>,
                                                              std::span<const starlark::Kwarg>) -> starlark::Result<starlark::Value> {
    started.set_value();
    return starlark::Value::None();
  }));
  // The loop is effectively endless, so only cancellation can end the run.
  auto script = engine.Compile("spin.star", "def execute(report):\n    started()\n    for i in range(1 << 60):\n        pass\n");
  ASSERT_TRUE(script) << script.error().Message();
  auto [ctx, cancel] = kit::runtime::WithCancel(kit::runtime::Background());
  auto run = std::async(std::launch::async, [&, ctx = ctx] {
    auto records = script->Execute(ctx, "spin", {});
    return records ? std::string("finished") : records.error().Message();
  });
  // Waiting for started() makes the cancel land inside the loop rather than before execution
  // begins.
  ASSERT_EQ(started.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready)
      << "the script did not start";
  cancel();
  ASSERT_EQ(run.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the run did not stop";
  // The error names the script file and the context's cancellation.
  EXPECT_TRUE(run.get().ends_with("Starlark computation cancelled: spin.star stopped: context canceled"));
}

}  // namespace
}  // namespace zendor::script
