// CPU time of the interpreter on the language's benchmark file and on a report-like script,
// and the memory of an idle thread. Compare with the reference interpreter by hand.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "lib/starlark/objects.h"
#include "lib/starlark/starlark.h"
#include "lib/starlark/test_support.h"

namespace {

const char* kBenchmarkFile = "/usr/share/gocode/src/go.starlark.net/starlark/testdata/benchmark.star";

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

starlark::StringDict LoadBenchmarks() {
  std::ifstream in(kBenchmarkFile);
  std::stringstream ss;
  ss << in.rdbuf();
  starlark::Thread th("load");
  auto globals = starlark::ExecFile(th, kBenchmarkFile, ss.str(), {});
  return globals ? *globals : starlark::StringDict();
}

void RunStarlarkBenchmark(benchmark::State& state, const char* name) {
  static starlark::StringDict globals = LoadBenchmarks();
  if (!globals.Has(name)) {
    state.SkipWithError("benchmark.star is missing (install golang-starlark-dev)");
    return;
  }
  starlark::Thread th("bench");
  starlark::Value b = starlark::Value::Adopt(new B(1));
  for (auto _ : state) {
    auto r = starlark::CallGlobal(th, globals, name, std::span<const starlark::Value>(&b, 1));
    if (!r) state.SkipWithError(r.error().Message().c_str());
  }
}

BENCHMARK_CAPTURE(RunStarlarkBenchmark, range_construction, "bench_range_construction");
BENCHMARK_CAPTURE(RunStarlarkBenchmark, range_iteration, "bench_range_iteration");
BENCHMARK_CAPTURE(RunStarlarkBenchmark, calling, "bench_calling");
BENCHMARK_CAPTURE(RunStarlarkBenchmark, builtin_method, "bench_builtin_method");
BENCHMARK_CAPTURE(RunStarlarkBenchmark, int, "bench_int");
BENCHMARK_CAPTURE(RunStarlarkBenchmark, bigint, "bench_bigint");
BENCHMARK_CAPTURE(RunStarlarkBenchmark, gauss, "bench_gauss");
BENCHMARK_CAPTURE(RunStarlarkBenchmark, mix, "bench_mix");

// Shapes one poll of an interface table into records: field lookups, rate arithmetic,
// string building and dict construction, as report scripts do.
constexpr const char* kReportScript = R"(
def process(rows, previous, interval):
    records = []
    for row in rows:
        name = row["ifName"]
        prev = previous.get(name)
        rec = {"device": "router-1", "interface": name, "status": "up" if row["ifOperStatus"] == 1 else "down"}
        if prev != None:
            delta_in = row["ifHCInOctets"] - prev["ifHCInOctets"]
            delta_out = row["ifHCOutOctets"] - prev["ifHCOutOctets"]
            if delta_in < 0:
                delta_in += 1 << 64
            if delta_out < 0:
                delta_out += 1 << 64
            rec["in_bps"] = delta_in * 8 / interval
            rec["out_bps"] = delta_out * 8 / interval
            rec["util"] = max(rec["in_bps"], rec["out_bps"]) / row["ifHighSpeed"] / 10000
        rec["tags"] = ",".join(["%s=%s" % (k, rec[k]) for k in ("device", "interface")])
        records.append(rec)
    return records

def make_rows(n, base):
    return [{"ifName": "eth%d" % i, "ifOperStatus": 1 + i % 2, "ifHCInOctets": base + i * 1000,
             "ifHCOutOctets": base * 2 + i, "ifHighSpeed": 1000} for i in range(n)]

PREVIOUS = {r["ifName"]: r for r in make_rows(48, (1 << 64) - 5000)}
ROWS = make_rows(48, 1000)
)";

void ReportScript(benchmark::State& state) {
  starlark::Thread init("init");
  auto globals = starlark::ExecFile(init, "report.star", kReportScript, {});
  if (!globals) {
    state.SkipWithError(globals.error().Message().c_str());
    return;
  }
  starlark::Thread th("report");
  std::vector<starlark::Value> args = {globals->Get("ROWS"), globals->Get("PREVIOUS"), starlark::Value::Int(60)};
  for (auto _ : state) {
    auto r = starlark::CallGlobal(th, *globals, "process", args);
    if (!r) state.SkipWithError(r.error().Message().c_str());
  }
}
BENCHMARK(ReportScript);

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
