#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "bench/process_figures.h"
#include "lib/kit/runtime/clock.h"
#include "lib/kit/runtime/compute.h"
#include "lib/kit/runtime/context.h"
#include "lib/kit/runtime/io.h"
#include "lib/kit/runtime/task_registry.h"
#include "lib/kit/runtime/wait_group.h"

namespace zendor::kit::runtime {
namespace {

using namespace std::chrono_literals;

std::size_t HeapInUse() { return mallinfo2().uordblks; }

using bench::ProcessCpu;
using bench::ResidentBytes;

double Growth(std::size_t before, std::size_t after) {
  return static_cast<double>(after) - static_cast<double>(before);
}

// Spawns state.range(0) labelled tasks that each sleep on a real one-hour
// timer, waits until every one is asleep, then cancels them all and waits for
// them to end. Reports the heap and resident memory held per idle task and the
// process CPU time per task from spawn to end. from_task spawns and cancels
// from a task on the runtime, as the collector's tasks start theirs; else from
// the benchmark's own thread, outside the runtime.
void LabeledTasksSleepThenCancel(benchmark::State& state, bool from_task) {
  const int tasks = static_cast<int>(state.range(0));
  Runtime::Process().Start();
  double heap_per_task = 0;
  double rss_per_task = 0;
  std::chrono::nanoseconds cpu{0};
  for (auto _ : state) {
    auto [ctx, cancel] = WithCancel(Background());
    WaitGroup wg;
    std::atomic<int> asleep = 0;
    std::size_t heap_before = HeapInUse();
    std::size_t rss_before = ResidentBytes();
    auto cpu_before = ProcessCpu();

    auto spawn = [&, ctx = ctx] {
      for (int i = 0; i < tasks; ++i) {
        wg.Add();
        StartLabeledTask(ctx,
                         {{"role", "bench-sleeper"}, {"device", "device-" + std::to_string(i)},
                          {"origin", "runtime_bench"}},
                         [&wg, &asleep](Context c) -> Task<void> {
                           Task<errors::Error> sleep = RealClock().Sleep(c, 1h);
                           asleep.fetch_add(1, std::memory_order_relaxed);
                           co_await std::move(sleep);
                           wg.Done();
                         });
      }
    };
    auto on_runtime = [](auto fn) {
      auto task = [fn]() -> Task<void> {
        fn();
        co_return;
      };
      RunSync(task());
    };
    if (from_task) {
      on_runtime(spawn);
    } else {
      spawn();
    }
    while (asleep.load(std::memory_order_relaxed) < tasks) std::this_thread::sleep_for(100us);
    // The last tasks counted may not have parked yet.
    std::this_thread::sleep_for(5ms);
    // The memory reading walks the whole heap: its CPU is not the tasks'.
    cpu += ProcessCpu() - cpu_before;
    // The largest figure is the first round's: later rounds reuse freed memory.
    heap_per_task = std::max(heap_per_task, Growth(heap_before, HeapInUse()) / tasks);
    rss_per_task = std::max(rss_per_task, Growth(rss_before, ResidentBytes()) / tasks);
    if (TaskRegistry::Size() < static_cast<std::size_t>(tasks)) state.SkipWithError("tasks missing");
    cpu_before = ProcessCpu();

    if (from_task) {
      on_runtime(cancel);
    } else {
      cancel();
    }
    wg.WaitBlocking();
    cpu += ProcessCpu() - cpu_before;
  }
  state.SetItemsProcessed(state.iterations() * tasks);
  state.counters["heap_bytes_per_idle_task"] = heap_per_task;
  state.counters["rss_bytes_per_idle_task"] = rss_per_task;
  state.counters["process_cpu_us_per_task"] =
      std::chrono::duration<double, std::micro>(cpu).count() /
      static_cast<double>(state.iterations() * tasks);
}

void BM_LabeledTasksSleepThenCancel(benchmark::State& state) {
  LabeledTasksSleepThenCancel(state, false);
}

void BM_LabeledTasksFromTaskSleepThenCancel(benchmark::State& state) {
  LabeledTasksSleepThenCancel(state, true);
}

BENCHMARK(BM_LabeledTasksSleepThenCancel)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);
BENCHMARK(BM_LabeledTasksFromTaskSleepThenCancel)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

// state.range(0) tasks each hand a short job to the compute pool and await
// it, 100 times over: the cost of a trip through the pool when it is busy,
// as many reporters' scripts make it.
void BM_ComputeRoundTrips(benchmark::State& state) {
  const int tasks = static_cast<int>(state.range(0));
  constexpr int kTrips = 100;
  Runtime::Process().Start();
  for (auto _ : state) {
    WaitGroup wg;
    std::atomic<long> sum = 0;
    for (int i = 0; i < tasks; ++i) {
      wg.Add();
      StartLabeledTask(Background(), {{"role", "bench-compute"}},
                       [&wg, &sum](Context c) -> Task<void> {
                         for (int trip = 0; trip < kTrips; ++trip) {
                           auto job = RunCompute(c, [trip] {
                             long x = trip;
                             for (int k = 0; k < 1000; ++k) benchmark::DoNotOptimize(x += k);
                             return x;
                           });
                           auto done = co_await std::move(job);
                           sum.fetch_add(*done, std::memory_order_relaxed);
                         }
                         wg.Done();
                       });
    }
    wg.WaitBlocking();
    benchmark::DoNotOptimize(sum.load());
  }
  state.SetItemsProcessed(state.iterations() * tasks * kTrips);
}

BENCHMARK(BM_ComputeRoundTrips)->Arg(1)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace zendor::kit::runtime
