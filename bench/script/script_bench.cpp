// CPU per record of the script layer end to end (import, call, export): a
// process script over a batch of interface records, and an execute script
// that builds a batch itself. Goal: at most 2 µs per record on one core.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "lib/kit/runtime/context.h"
#include "script/engine.h"

namespace {

using zendor::record::Field;
using zendor::record::Record;

// Must equal the range(1000) in kExecute: BM_ExecuteBatch skips with an error when Execute returns
// any other count, and both benchmarks multiply iterations by it for items processed.
constexpr int kBatch = 1000;

// Renames one field, converts one, drops every 50th record.
const char* kProcess = R"(
load("zendor", "convert")
def process(r, idx):
    r["ifDescr"].label = "name"
    r["ifSpeed"].value = convert(r["ifSpeed"].value, "string")
    if r["ifIndex"].value % 50 == 0:
        r.drop()
)";

// Each call appends 1000 records of three fields, one index and two metrics, so one Execute call
// is one batch of kBatch records.
const char* kExecute = R"(
def execute(report):
    for i in range(1000):
        r = report.append()
        r.append("index", str(i))
        r.append("in", i * 8, metric=True)
        r.append("out", i * 16, metric=True)
)";

// ifIndex runs 0 to 999, so kProcess drops the 20 records whose index is a multiple of 50 (0, 50,
// …, 950).
std::vector<Record> InterfaceBatch() {
  std::vector<Record> batch;
  batch.reserve(kBatch);
  auto now = std::chrono::system_clock::now();
  for (int i = 0; i < kBatch; ++i) {
    Record r{0, "interfaces", {}, false, now};
    r.Fields = {
        Field{"ifIndex", std::int64_t{i}, false, {}, now},
        Field{"ifDescr", std::string("GigabitEthernet0/") + std::to_string(i), false, {}, now},
        Field{"ifSpeed", std::uint64_t{1000000000}, false, {}, now},
        Field{"ifOperStatus", std::int64_t{1}, false, {}, now},
        Field{"ifInOctets", std::uint64_t(i) * 1000, true, {}, now},
        Field{"ifOutOctets", std::uint64_t(i) * 2000, true, {}, now},
        Field{"ifInErrors", std::uint64_t{0}, true, {}, now},
        Field{"ifOutErrors", std::uint64_t{0}, true, {}, now},
        Field{"ifInUcastPkts", std::uint64_t(i) * 10, true, {}, now},
        Field{"ifOutUcastPkts", std::uint64_t(i) * 20, true, {}, now},
    };
    batch.push_back(std::move(r));
  }
  return batch;
}

void BM_ProcessBatch(benchmark::State& state) {
  zendor::script::Engine engine;
  auto script = engine.Compile("bench.yml", kProcess);
  if (!script) {
    state.SkipWithError(script.error().Message().c_str());
    return;
  }
  const std::vector<Record> source = InterfaceBatch();
  zendor::script::Indexes indexes{{"ifIndex", "1"}};
  auto ctx = zendor::kit::runtime::Background();
  for (auto _ : state) {
    // Process changes records in place (relabels, converts, drops), so each iteration needs a
    // fresh copy of source; the copy is kept out of the timing so only the script's cost is
    // measured.
    state.PauseTiming();
    std::vector<Record> batch = source;
    state.ResumeTiming();
    for (Record& r : batch) {
      // A non-empty error ends the whole run, since later timings would not cover the full batch.
      if (auto err = script->Process(ctx, r, indexes)) {
        state.SkipWithError(err.Message().c_str());
        return;
      }
    }
    benchmark::DoNotOptimize(batch.data());
  }
  // Dropped records still count, since each one was processed; items per second therefore gives
  // the CPU per record that is checked against the 2 µs goal.
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_ProcessBatch)->Unit(benchmark::kMicrosecond);

void BM_ExecuteBatch(benchmark::State& state) {
  zendor::script::Engine engine;
  auto script = engine.Compile("bench.yml", kExecute);
  if (!script) {
    state.SkipWithError(script.error().Message().c_str());
    return;
  }
  auto ctx = zendor::kit::runtime::Background();
  auto now = std::chrono::system_clock::now();
  for (auto _ : state) {
    auto records = script->Execute(ctx, "generated", now);
    // A failed Execute or a wrong record count means the script did not run as written, so the
    // timing is discarded.
    if (!records || records->size() != kBatch) {
      state.SkipWithError("execute failed");
      return;
    }
    benchmark::DoNotOptimize(records->data());
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_ExecuteBatch)->Unit(benchmark::kMicrosecond);

}  // namespace
