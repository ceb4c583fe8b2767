// CPU time of the interpreter on the language's benchmark file and on a report-like script,
// and the memory of an idle thread. compare.sh sets these workloads side by side with the
// reference interpreter.
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>

#include "lib/starlark/starlark.h"

namespace {

const char* kBenchmarkFile = "/usr/share/gocode/src/go.starlark.net/starlark/testdata/benchmark.star";
const char* kReportFile = STARLARK_BENCH_DIR "/report.star";

// The b argument of bench_* functions: b.n is the iteration count.
class B : public starlark::Custom {
 public:
  explicit B(int64_t n) : n_(n) {}
  std::string TypeName() const override { return "benchmark"; }
  starlark::Result<starlark::Value> Attr(std::string_view name) const override {
    if (name == "n") return starlark::Value::Int(n_);
    return starlark::Value();
  }

 private:
  int64_t n_;
};

starlark::StringDict LoadBenchmarks(const char* path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  starlark::Thread th("load");
  auto globals = starlark::ExecFile(th, path, ss.str(), {});
  return globals ? *globals : starlark::StringDict();
}

void RunBenchmark(benchmark::State& state, const starlark::StringDict& globals, const char* name) {
  if (!globals.Has(name)) {
    state.SkipWithError("benchmark file is missing or failed (install golang-starlark-dev)");
    return;
  }
  starlark::Thread th("bench");
  th.SetMaxMemory(256 << 20);  // as report scripts run: every allocation is counted
  starlark::Value b = starlark::Value::Adopt(new B(1));
  for (auto _ : state) {
    auto r = starlark::CallGlobal(th, globals, name, std::span<const starlark::Value>(&b, 1));
    if (!r) state.SkipWithError(r.error().Message().c_str());
  }
}

void RunStarlarkBenchmark(benchmark::State& state, const char* name) {
  static starlark::StringDict globals = LoadBenchmarks(kBenchmarkFile);
  RunBenchmark(state, globals, name);
}

void RunReportBenchmark(benchmark::State& state, const char* name) {
  static starlark::StringDict globals = LoadBenchmarks(kReportFile);
  RunBenchmark(state, globals, name);
}

BENCHMARK_CAPTURE(RunStarlarkBenchmark, range_construction, "bench_range_construction");
BENCHMARK_CAPTURE(RunStarlarkBenchmark, range_iteration, "bench_range_iteration");
BENCHMARK_CAPTURE(RunStarlarkBenchmark, calling, "bench_calling");
BENCHMARK_CAPTURE(RunStarlarkBenchmark, builtin_method, "bench_builtin_method");
BENCHMARK_CAPTURE(RunStarlarkBenchmark, int, "bench_int");
BENCHMARK_CAPTURE(RunStarlarkBenchmark, bigint, "bench_bigint");
BENCHMARK_CAPTURE(RunStarlarkBenchmark, gauss, "bench_gauss");
BENCHMARK_CAPTURE(RunStarlarkBenchmark, mix, "bench_mix");

BENCHMARK_CAPTURE(RunReportBenchmark, report, "bench_report");

// Bytes held by an idle thread: the object itself (its vectors and maps start empty).
void IdleThreadMemory(benchmark::State& state) {
  for (auto _ : state) {
    starlark::Thread th("idle");
    benchmark::DoNotOptimize(&th);
  }
  state.counters["bytes_per_idle_thread"] = sizeof(starlark::Thread);
}
BENCHMARK(IdleThreadMemory);

}  // namespace
