// Loading a large snmprec tree, and replaying it through StaticSNMPGetter.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "lib/kit/runtime/io.h"
#include "snmp/snmprec/loader.h"
#include "snmp/snmprec/reader.h"
#include "snmp/snmprec/static_getter.h"

namespace {

namespace fs = std::filesystem;
using zendor::snmp::snmprec::LoadSnmprecs;
using zendor::snmp::snmprec::SNMPSimulatedData;
using zendor::snmp::snmprec::StaticSNMPGetter;

constexpr int kFiles = 8;
constexpr int kLinesPerFile = 125'000;  // 1,000,000 lines in all

// Interface-table rows of mixed kinds, the shape of a recorded router.
std::string Line(int row, int column) {
  std::string oid = fmt::format("1.3.6.1.2.1.31.1.1.1.{}.{}", column, row);
  switch (column % 4) {
    case 0: return fmt::format("{}|4x|{:08x}657468", oid, row);
    case 1: return fmt::format("{}|70|{}", oid, 1'000'000'000ull * row);
    case 2: return fmt::format("{}|66|{}", oid, row * 1000);
    default: return fmt::format("{}|2|{}", oid, row % 7);
  }
}

// A directory removed with everything in it when the process exits.
struct TemporaryDirectory {
  ~TemporaryDirectory() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  std::string path;
};

// Writes the tree in nested directories under a new directory; gives its path.
std::string WriteTree() {
  std::string dir = (fs::temp_directory_path() / fmt::format("snmprec-bench-{}", getpid())).string();
  for (int file = 0; file < kFiles; ++file) {
    fs::path path = fs::path(dir) / fmt::format("site{}", file % 3) / fmt::format("dev{}.snmprec", file);
    fs::create_directories(path.parent_path());
    std::ofstream out(path);
    // Column by column, in OID order, as recorders write them.
    constexpr int kRows = kLinesPerFile / 20;
    for (int i = 0; i < kLinesPerFile; ++i) out << Line(i % kRows + 1, i / kRows + 1) << '\n';
  }
  return dir;
}

// The tree, written once per process.
const std::string& Tree() {
  static const TemporaryDirectory root{WriteTree()};
  return root.path;
}

long PeakRssMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

void BM_LoadSnmprecs(benchmark::State& state) {
  const std::string& tree = Tree();
  for (auto _ : state) {
    auto data = LoadSnmprecs({tree}, "", {});
    if (!data || data->Len() != kFiles) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(data);
  }
  state.SetItemsProcessed(state.iterations() * kFiles * kLinesPerFile);
  state.counters["peak_rss_MiB"] = static_cast<double>(PeakRssMiB());
}
BENCHMARK(BM_LoadSnmprecs)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// Every file of the tree read and parsed on this one thread: the CPU the
// parallel load above should stay close to.
void BM_ParseTreeOneThread(benchmark::State& state) {
  std::vector<std::string> paths;
  for (const auto& entry : fs::recursive_directory_iterator(Tree())) {
    if (entry.is_regular_file()) paths.push_back(entry.path().string());
  }
  for (auto _ : state) {
    for (const std::string& path : paths) {
      std::ifstream in(path);
      std::string contents((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      auto records = zendor::snmp::snmprec::ParseSnmprec(contents, path, {}, {});
      benchmark::DoNotOptimize(records);
    }
  }
  state.SetItemsProcessed(state.iterations() * kFiles * kLinesPerFile);
}
BENCHMARK(BM_ParseTreeOneThread)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// One 125,000-line file parsed on one thread: the per-core cost of a line.
void BM_ParseSnmprecFile(benchmark::State& state) {
  std::ifstream in(fs::path(Tree()) / "site0" / "dev0.snmprec");
  std::string contents((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (auto _ : state) {
    auto records = zendor::snmp::snmprec::ParseSnmprec(contents, "dev0.snmprec", {}, {});
    benchmark::DoNotOptimize(records);
  }
  state.SetItemsProcessed(state.iterations() * kLinesPerFile);
}
BENCHMARK(BM_ParseSnmprecFile)->Unit(benchmark::kMillisecond);

// One device's records, loaded once.
std::shared_ptr<const zendor::common::ParsedOIDs> Device() {
  static const auto records = [] {
    std::shared_ptr<const zendor::common::ParsedOIDs> found;
    auto data = LoadSnmprecs({Tree()}, "", {});
    data->Traverse([&found](const std::string& device, const SNMPSimulatedData::Records& r) {
      if (device == "dev0") found = r;
      return zendor::kit::errors::Error();
    });
    return found;
  }();
  return records;
}

zendor::config::snmp_client::Config Settings() {
  zendor::config::snmp_client::Config config;
  config.MaxRepetitions = 50;
  return config;
}

// Whole-device bulk walks: varbinds per second.
void BM_ReplayBulkWalk(benchmark::State& state) {
  StaticSNMPGetter getter(Device(), Settings());
  std::size_t varbinds = 0;
  for (auto _ : state) {
    auto all = zendor::kit::runtime::RunSync(getter.BulkWalkAll("1.3.6.1.2.1.31"));
    varbinds += all->size();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(varbinds));
}
BENCHMARK(BM_ReplayBulkWalk)->Unit(benchmark::kMillisecond)->UseRealTime();

// The OID before a row's first column.
std::vector<std::string> RowStart(int row) {
  return {fmt::format("1.3.6.1.2.1.31.1.1.1.1.{}", row)};
}

// GETBULK requests of 50 repetitions, as a pool worker sends them, inside
// one task; gives the varbinds answered.
zendor::kit::runtime::Task<std::size_t> GetBulkLoop(benchmark::State* state, StaticSNMPGetter* getter) {
  std::size_t varbinds = 0;
  int row = 0;
  while (state->KeepRunning()) {
    auto packet = co_await getter->GetBulk(RowStart(row++ % 6000 + 1), 0, 50);
    varbinds += packet->Variables.size();
  }
  co_return varbinds;
}

void BM_ReplayGetBulk(benchmark::State& state) {
  StaticSNMPGetter getter(Device(), Settings());
  std::size_t varbinds = zendor::kit::runtime::RunSync(GetBulkLoop(&state, &getter));
  state.SetItemsProcessed(static_cast<std::int64_t>(varbinds));
}
BENCHMARK(BM_ReplayGetBulk)->UseRealTime();

// GETs of 60 exact OIDs inside one task; gives the varbinds answered.
zendor::kit::runtime::Task<std::size_t> GetLoop(benchmark::State* state, StaticSNMPGetter* getter,
                                                const std::vector<std::string>* oids) {
  std::size_t varbinds = 0;
  while (state->KeepRunning()) {
    auto packet = co_await getter->Get(*oids);
    varbinds += packet->Variables.size();
  }
  co_return varbinds;
}

void BM_ReplayGet(benchmark::State& state) {
  StaticSNMPGetter getter(Device(), Settings());
  std::vector<std::string> oids;
  for (int column = 1; column <= 20; ++column) {
    for (int row = 100; row < 103; ++row) {
      oids.push_back(fmt::format("1.3.6.1.2.1.31.1.1.1.{}.{}", column, row));
    }
  }
  std::size_t varbinds = zendor::kit::runtime::RunSync(GetLoop(&state, &getter, &oids));
  state.SetItemsProcessed(static_cast<std::int64_t>(varbinds));
}
BENCHMARK(BM_ReplayGet)->UseRealTime();

}  // namespace
