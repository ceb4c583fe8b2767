// Varbinds through one device's request pool and polled objects: replayed,
// and live from snmpd against snmpbulkwalk on the same table.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "bench/process_figures.h"
#include "kit/metrics/manager.h"
#include "lib/kit/runtime/io.h"
#include "lib/snmp/client.h"
#include "snmp/client/pool.h"
#include "snmp/join/table.h"
#include "snmp/snmprec/reader.h"
#include "snmp/snmprec/simulated_creator.h"
#include "snmp/snmprec/testing/snmpsim_peer.h"
#include "snmp/table.h"

namespace zendor::snmp {
namespace {

using namespace std::chrono_literals;
using kit::runtime::RunSync;

constexpr int kRows = 1000;
const OID kIfTable("1.3.6.1.2.1.2.2");
const std::vector<std::string> kColumns = {"1.3.6.1.2.1.2.2.1.2", "1.3.6.1.2.1.2.2.1.7",
                                           "1.3.6.1.2.1.2.2.1.8", "1.3.6.1.2.1.2.2.1.10",
                                           "1.3.6.1.2.1.2.2.1.16"};

// ifTable-shaped records: kRows rows of the index and kColumns.
std::shared_ptr<const common::ParsedOIDs> Records() {
  std::string text = "1.3.6.1.2.1.1.3.0|67|100\n";
  for (int row = 1; row <= kRows; ++row) {
    const std::string r = std::to_string(row);
    text += "1.3.6.1.2.1.2.2.1.1." + r + "|2|" + r + "\n";
    text += "1.3.6.1.2.1.2.2.1.2." + r + "|4|GigabitEthernet0/" + r + "\n";
    text += "1.3.6.1.2.1.2.2.1.7." + r + "|2|1\n";
    text += "1.3.6.1.2.1.2.2.1.8." + r + "|2|1\n";
    text += "1.3.6.1.2.1.2.2.1.10." + r + "|65|" + std::to_string(3000 * row) + "\n";
    text += "1.3.6.1.2.1.2.2.1.16." + r + "|65|" + std::to_string(7000 * row) + "\n";
  }
  auto parsed = snmprec::ParseSnmprec(text, "bench.snmprec", {}, {});
  if (!parsed) std::abort();
  return std::make_shared<const common::ParsedOIDs>(std::move(*parsed));
}

// One device: its pool (over creator) and metric sets.
struct DeviceUnderTest {
  explicit DeviceUnderTest(const client::Creator& creator, config::snmp_client::Config config) {
    std::tie(ctx, cancel) = kit::runtime::WithCancel(kit::runtime::Background());
    auto made = RunSync(client::NewPool(ctx, std::move(config), creator,
                                        kit::runtime::RealClock(), nullptr, "bench", ""));
    if (made) pool = *made;
    manager = kit::metrics::NewManager();
    metrics = *metrics::NewSnmpDeviceMetrics(*manager, {{"device_name", "bench"}});
  }
  ~DeviceUnderTest() { cancel(); }

  // Syncs object once per iteration; the varbinds it holds count as items.
  void Run(benchmark::State& state, Object& object) {
    std::int64_t varbinds = 0;
    for (auto _ : state) {
      auto errs = RunSync(object.Sync(*pool, 60s, logger::Logger()));
      if (!errs.empty()) state.SkipWithError(errs.front().Message().c_str());
      varbinds += static_cast<std::int64_t>(object.Count());
    }
    state.SetItemsProcessed(varbinds);
  }

  kit::runtime::Context ctx;
  kit::runtime::CancelFunc cancel;
  std::shared_ptr<client::Pool> pool;
  std::shared_ptr<kit::metrics::Manager> manager;
  std::shared_ptr<metrics::SnmpDeviceMetrics> metrics;
  std::shared_ptr<metrics::PollingMetrics> polling = metrics::NewPollingMetrics();
};

config::snmp_client::Config ReplayConfig() {
  config::snmp_client::Config config;
  config.Workers = 1;
  config.MaxOids = 60;
  config.MaxRepetitions = 50;
  return config;
}

// Walks of five columns into a table object.
void BM_ReplayedTableWalk(benchmark::State& state) {
  snmprec::SimulatedDataClientCreator creator(Records());
  DeviceUnderTest device(creator, ReplayConfig());
  std::vector<OID> columns;
  for (const std::string& column : kColumns) columns.emplace_back(column);
  auto table = NewTable("if", "", *device.metrics, device.polling, kIfTable, columns);
  device.Run(state, *table);
}
BENCHMARK(BM_ReplayedTableWalk)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);

// Exact GETs of five columns over a walked index, all refreshed every poll.
void BM_ReplayedJoinTable(benchmark::State& state) {
  snmprec::SimulatedDataClientCreator creator(Records());
  DeviceUnderTest device(creator, ReplayConfig());
  config::Join join;
  join.Index = "1.3.6.1.2.1.2.2.1.1";
  join.Refresh.Index = 1;
  join.Group["all"] = kColumns;
  join.Refresh.Group->Store("all", std::int64_t{1});
  auto table = join::NewTable("if", "", kIfTable, *device.metrics, device.polling, join,
                              logger::Logger());
  device.Run(state, **table);
}
BENCHMARK(BM_ReplayedJoinTable)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);

// The process table of a local snmpd: some hundred rows of seven columns.
const OID kRunTable("1.3.6.1.2.1.25.4.2");

struct Agent {
  static Agent& Get() {
    static Agent agent;
    return agent;
  }
  snmprec::testing::SnmpdPeer peer;

  config::snmp_client::Config Config() const {
    config::snmp_client::Config config;
    config.Host = "127.0.0.1";
    config.Port = peer.Port();
    config.Community = kit::secret::Secret("public");
    config.Timeout = 5s;
    config.Retries = 1;
    config.Workers = 1;
    config.MaxOids = 60;
    config.MaxRepetitions = 50;
    return config;
  }

 private:
  Agent() {
    // snmpd answers once it has read its configuration.
    for (int i = 0; i < 100; ++i) {
      auto probe = Config().MakeSNMPClient(kit::runtime::Runtime::Process().Blocking(),
                                           kit::runtime::Background(), logger::Logger());
      probe->Timeout = 100ms;
      probe->Retries = 0;
      if (!RunSync(probe->Connect()) && RunSync(probe->Get({"1.3.6.1.2.1.1.3.0"}))) return;
      std::this_thread::sleep_for(50ms);
    }
  }
};

double CPUSeconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The median of samples.
double Median(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

// The same snmpd table walked by the whole path (pool, worker, GETBULK walk
// and table object) and by the worker's client alone, in turn and each first
// every other round, so that both see the same table and the same machine.
// The difference of the medians per varbind is the cost of the pool and the
// table.
void BM_SnmpdTablePoolAndClientAlone(benchmark::State& state) {
  client::LiveSNMPClientCreator creator(kit::runtime::Runtime::Process().Blocking());
  DeviceUnderTest device(creator, Agent::Get().Config());
  auto table = NewTable("run", "", *device.metrics, device.polling, kRunTable, {});
  auto client = Agent::Get().Config().MakeSNMPClient(kit::runtime::Runtime::Process().Blocking(),
                                                     kit::runtime::Background(), logger::Logger());
  if (RunSync(client->Connect())) state.SkipWithError("connect failed");
  // CPU per varbind of one walk.
  auto through_pool = [&] {
    const double before = bench::ProcessCpuSeconds();
    auto errs = RunSync(table->Sync(*device.pool, 60s, logger::Logger()));
    if (!errs.empty()) state.SkipWithError(errs.front().Message().c_str());
    return (bench::ProcessCpuSeconds() - before) / static_cast<double>(std::max<std::size_t>(table->Count(), 1));
  };
  auto alone = [&] {
    std::int64_t varbinds = 0;
    const double before = bench::ProcessCpuSeconds();
    auto walk = client->BulkWalk(kRunTable.String(), [&varbinds](const snmplib::Variable&) {
      ++varbinds;
      return kit::errors::Error();
    });
    if (RunSync(std::move(walk))) state.SkipWithError("walk failed");
    return (bench::ProcessCpuSeconds() - before) / static_cast<double>(std::max<std::int64_t>(varbinds, 1));
  };
  std::vector<double> pool_samples;
  std::vector<double> alone_samples;
  bool pool_first = true;
  for (auto _ : state) {
    if (pool_first) pool_samples.push_back(through_pool());
    alone_samples.push_back(alone());
    if (!pool_first) pool_samples.push_back(through_pool());
    pool_first = !pool_first;
  }
  const double pool_us = Median(pool_samples) * 1e6;
  const double alone_us = Median(alone_samples) * 1e6;
  state.counters["pool_us_per_value"] = pool_us;
  state.counters["client_alone_us_per_value"] = alone_us;
  state.counters["pool_more_us_per_value"] = pool_us - alone_us;
}
BENCHMARK(BM_SnmpdTablePoolAndClientAlone)->Iterations(301)->Unit(benchmark::kMillisecond);

// snmpbulkwalk of the same table, as a child process: its own CPU time. The
// files it leaves are removed.
void BM_SnmpdTableSnmpbulkwalk(benchmark::State& state) {
  const std::string command =
      "MIBS= SNMP_PERSISTENT_DIR=/tmp/pool-bench-tools snmpbulkwalk -v2c -c public -Cr50 -On "
      "127.0.0.1:" + std::to_string(Agent::Get().peer.Port()) + " " + kRunTable.String() +
      " > /tmp/pool-bench-walk";
  std::int64_t varbinds = 0;
  double cpu = 0;
  for (auto _ : state) {
    const double before = CPUSeconds(RUSAGE_CHILDREN);
    if (std::system(command.c_str()) != 0) state.SkipWithError("snmpbulkwalk failed");
    const double took = CPUSeconds(RUSAGE_CHILDREN) - before;
    cpu += took;
    state.SetIterationTime(took);
    std::ifstream walked("/tmp/pool-bench-walk");
    for (std::string line; std::getline(walked, line);) varbinds += line.starts_with(".");
  }
  std::error_code ignored;
  std::filesystem::remove("/tmp/pool-bench-walk", ignored);
  std::filesystem::remove_all("/tmp/pool-bench-tools", ignored);
  state.SetItemsProcessed(varbinds);
  state.counters["cpu_us_per_1k_varbinds"] =
      cpu * 1e6 * 1000 / static_cast<double>(std::max<std::int64_t>(varbinds, 1));
}
BENCHMARK(BM_SnmpdTableSnmpbulkwalk)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zendor::snmp
