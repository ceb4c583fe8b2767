// The device path end to end over replayed SNMP records: built by the
// factory, polled through its request pool into table objects, run by its
// reporters and printed as line protocol to /dev/null. CPU per polled value
// of a 2,000-interface device, and resident memory per small device.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "backends/testing/recorded_backends.h"
#include "bench/process_figures.h"
#include "config/device.h"
#include "config/match.h"
#include "config/profiles.h"
#include "config/report.h"
#include "config/script_checker.h"
#include "config/source_registry.h"
#include "config/yaml/yaml_parse.h"
#include "device/device.h"
#include "device/factory.h"
#include "export/stdout.h"
#include "export/writer.h"
#include "kit/metrics/manager.h"
#include "lib/kit/runtime/task.h"
#include "lib/kit/runtime/task_registry.h"
#include "lib/kit/runtime/io.h"
#include "lib/kit/runtime/testing/wait_for.h"
#include "logger/process.h"
#include "probe/pinger.h"
#include "script/engine.h"
#include "snmp/snmprec/reader.h"
#include "ticker/interval.h"
#include "ticker/randomizer.h"

namespace zendor::device {
namespace {

using namespace std::chrono_literals;
namespace runtime = kit::runtime;

const std::string kIfTable = "1.3.6.1.2.1.2.2";
const std::string kIfXTable = "1.3.6.1.2.1.31.1.1";
// Ten ifTable and nine ifXTable column numbers, 19 in all, so a 2,000-row recording holds 38,000
// table values. They need not be sorted, because AppendTable sorts its own copy.
const std::vector<int> kIfColumns = {1, 2, 3, 4, 5, 7, 8, 10, 14, 16};
const std::vector<int> kIfXColumns = {1, 6, 7, 10, 11, 15, 18, 2, 3};

// snmprec lines of a table's columns for rows 1..rows, in OID order.
void AppendTable(std::string& out, const std::string& table, std::vector<int> columns,
                 int rows) {
  // Sorting the by-value copy makes the output run column by column, and within a column from row
  // 1 upward. kIfXColumns' trailing 2 and 3 therefore land between 1 and 6, which keeps the lines
  // in OID order.
  std::sort(columns.begin(), columns.end());
  for (int column : columns) {
    for (int row = 1; row <= rows; ++row) {
      const std::string oid = table + ".1." + std::to_string(column) + "." + std::to_string(row);
      // Columns 1, 2 and 18 are written under tag 4 with the text Gi0/<row>. Every other column
      // gets tag 70 and the number row*1000+column, so row 3 of column 10 gives 3010.
      if (column == 1 || column == 2 || column == 18) {
        out += oid + "|4|Gi0/" + std::to_string(row) + "\n";
      } else {
        out += oid + "|70|" + std::to_string(row * 1000 + column) + "\n";
      }
    }
  }
}

// Three scalar lines come before both tables. A parse failure aborts the run, and the parsed OIDs
// are held behind a shared pointer to const.
common::DeviceSimulatedData Recording(int rows) {
  std::string text =
      "1.3.6.1.2.1.1.1.0|4|edge router\n"
      "1.3.6.1.2.1.1.2.0|6|1.3.6.1.4.1.9.1.1\n"
      "1.3.6.1.2.1.1.5.0|4|r1\n";
  AppendTable(text, kIfTable, kIfColumns, rows);
  AppendTable(text, kIfXTable, kIfXColumns, rows);
  auto parsed = snmp::snmprec::ParseSnmprec(text, "bench.snmprec", {}, {});
  if (!parsed) std::abort();
  common::DeviceSimulatedData data;
  data.Snmp = std::make_shared<const common::ParsedOIDs>(std::move(*parsed));
  return data;
}

// Builds the report as YAML text, one metric field c<column> per column, then decodes it. Column 7
// of kIfTable yields c7: !snmp {table: 1.3.6.1.2.1.2.2, value: 1.3.6.1.2.1.2.2.1.7, metric: true}.
// A failed decode aborts, and Name and Origin are set after decoding.
std::shared_ptr<const config::Report> TableReport(const std::string& name,
                                                  const std::string& table,
                                                  const std::vector<int>& columns) {
  std::string yaml = "interval: {period: 60s, delay: false}\nfields:\n";
  for (int column : columns) {
    yaml += "  c" + std::to_string(column) + ": !snmp {table: " + table + ", value: " + table +
            ".1." + std::to_string(column) + ", metric: true}\n";
  }
  auto root = config::ParseYaml(yaml);
  auto report = config::DecodeReport(**root, config::StarlarkScripts());
  if (!report) std::abort();
  report->Name = name;
  report->Origin = name + ".yml";
  return std::make_shared<const config::Report>(std::move(*report));
}

// A table source on the same 60s, undelayed interval as the reports TableReport builds.
std::shared_ptr<const config::Source> Table(const std::string& name, const std::string& oid) {
  auto source = std::make_shared<config::Source>();
  source->Name = name;
  source->Kind = "table";
  source->OID = oid;
  source->Interval = {60s, false};
  source->Origin = "bench.yml";
  return source;
}

// Counts the records it prints.
class CountingWriter : public exporter::Writer {
 public:
  explicit CountingWriter(std::ostream& out) : influx_(out) {}
  // Counts the batch once the line-protocol writer has returned, whether or not it returned an
  // error, so the count never runs ahead of the Write that handled the batch.
  kit::errors::Error Write(const std::vector<record::Record>& batch) override {
    auto err = influx_.Write(batch);
    records += batch.size();
    return err;
  }
  // Atomic because the WaitFor predicates read it on the benchmark's thread while Write runs on
  // the exporter's task.
  std::atomic<std::size_t> records{0};

 private:
  exporter::InfluxWriter influx_;
};

// A factory over one profile with an ifTable and an ifXTable report, the
// standard-output exporter printing to /dev/null.
class Bench {
 public:
  Bench() {
    logger::SetGlobalLevel(logger::Level::Error);
    auto writer = std::make_unique<CountingWriter>(null_);
    // The raw pointer must be taken before ownership moves into the exporter. It stays valid for
    // as long as exporter_ lives.
    writer_ = writer.get();
    exporter_ = std::make_unique<exporter::Stdout>(std::move(writer), wg_);
    std::tie(ctx_, cancel_) = runtime::WithCancel(runtime::Background());
    // This task carries no device label, so DeviceTasksLeft ignores it and Drain never waits on
    // it. Only the destructor's wait for an empty registry covers it.
    runtime::StartLabeledTask(ctx_, {{"role", "bench-exporter"}, {"origin", "bench"}},
                              [this](runtime::Context ctx) { return exporter_->Start(ctx); });
    // The pattern covers the value Recording gives at 1.3.6.1.2.1.1.2.0.
    auto match = config::DecodeMatch(**config::ParseYaml("{sysobjectid: ['1.3.6.1.4.1.9.*']}"));
    auto profile = std::make_shared<config::Profile>();
    profile->Metadata.Name = "bench";
    profile->Match = std::make_shared<const config::Match>(std::move(*match));
    profile->Reports = {"interfaces"};
    profile->Sources = {"core"};
    config::SourceGroups sources = {
        {"core", {Table("if", kIfTable), Table("ifx", kIfXTable)}}};
    profiles_ = config::NewProfiles(
        {{"bench", profile}},
        {{"interfaces",
          {TableReport("if", kIfTable, kIfColumns), TableReport("ifx", kIfXTable, kIfXColumns)}}},
        {}, sources);
    // These point at members declared before factory_, so the factory is destroyed before anything
    // it points to.
    FactoryDependencies dependencies;
    dependencies.Profiles = &profiles_;
    dependencies.Sources = config::NewSources(sources);
    dependencies.Exporter = exporter_.get();
    dependencies.Engine = &engine_;
    dependencies.Pinger = &pinger_;
    dependencies.MetricManager = manager_.get();
    dependencies.IntervalFactory = &intervals_;
    dependencies.DeviceProfileBundleVersion = "bench";
    dependencies.Backends = backends_;
    factory_ = std::make_unique<Factory>(std::move(dependencies));
  }

  // Cancelling ctx_ ends the exporter and any device tasks. Waiting for an empty registry keeps
  // the members those tasks use alive until every task has finished.
  ~Bench() {
    cancel_();
    runtime::WaitFor("the exporter to end", [] { return runtime::TaskRegistry::Size() == 0; },
                     60s);
  }

  // Each call takes a new name and id from next_. Because next_ is incremented between the two,
  // the first device is bench-0 with DeviceId 1.
  std::shared_ptr<config::Device> Config() {
    config::Settings own;
    own.Ping.emplace();
    own.Snmp.emplace();
    own.Snmp->Version = config::Version::V2c;
    own.Snmp->Port = 161;
    own.Snmp->Timeout = 1s;
    own.Snmp->Workers = 1;
    own.Snmp->Community = kit::secret::Secret("public");
    own.Snmp->MaxOids = 10;
    own.Snmp->MaxRepetitions = 50;
    own.Snmp->Enabled = config::Enabled::True;
    own.Gnmi.emplace();
    own.LegacyMetadata.emplace();
    auto device = std::make_shared<config::Device>();
    device->Name = "bench-" + std::to_string(next_++);
    device->Host = "127.0.0.1";
    device->DeviceId = std::to_string(next_);
    device->Configure({&own});
    return device;
  }

  // The recording is filed under the device's name in backends_, which the factory also holds,
  // before the factory builds that device. A failed build aborts.
  std::shared_ptr<Device> Start(const common::DeviceSimulatedData& data) {
    auto config = Config();
    backends_->Record(config->Name, data);
    auto device = runtime::Await(factory_->New(ctx_, std::move(config), false, false), "New", 60s);
    if (!device) std::abort();
    (*device)->Start();
    return *device;
  }

  static bool DeviceTasksLeft() {
    for (const auto& task : runtime::TaskRegistry::Snapshot()) {
      for (const auto& label : task.Labels) {
        if (label.Key == "device") return true;
      }
    }
    return false;
  }

  // Stops every device, waits up to 300s for all device-labelled tasks to end, and only then drops
  // the shared pointers.
  static void Drain(std::vector<std::shared_ptr<Device>>& devices) {
    for (auto& device : devices) device->Stop();
    runtime::WaitFor("the devices' tasks to end", [] { return !DeviceTasksLeft(); }, 300s);
    devices.clear();
  }

  // Declared first, so it is opened before the writer that prints into it and closed after
  // everything else.
  std::ofstream null_{"/dev/null"};
  CountingWriter* writer_ = nullptr;
  runtime::WaitGroup wg_;
  std::unique_ptr<exporter::Stdout> exporter_;
  runtime::Context ctx_;
  runtime::CancelFunc cancel_;
  config::Profiles profiles_;
  script::Engine engine_;
  probe::Pinger pinger_{kit::runtime::Runtime::Process().Blocking(),
                        tl::unexpected(kit::errors::New("no echo engine"))};
  std::shared_ptr<kit::metrics::Manager> manager_ = kit::metrics::NewManager();
  ticker::IntervalFactory intervals_ =
      ticker::NewIntervalFactory(std::make_shared<ticker::DefaultRandomizer>());
  std::shared_ptr<backends::testing::RecordedBackends> backends_ =
      std::make_shared<backends::testing::RecordedBackends>();
  std::unique_ptr<Factory> factory_;
  int next_ = 0;
};


// One device from build to its first two batches written: about 38,000
// values polled, reported and printed per iteration.
void BM_WholePathPerValue(benchmark::State& state) {
  // Recording and Bench are built once, outside the loop. Each iteration starts one 2,000-row
  // device and measures until its records are printed.
  constexpr int kRows = 2000;
  const auto data = Recording(kRows);
  Bench bench;
  const std::size_t values = kRows * (kIfColumns.size() + kIfXColumns.size());
  std::chrono::nanoseconds cpu{0};
  for (auto _ : state) {
    const std::size_t before = bench.writer_->records;
    const auto began = bench::ProcessCpu();
    std::vector<std::shared_ptr<Device>> devices{bench.Start(data)};
    // The wait ends once the count has grown by 2 * 2,000 = 4,000 records since before.
    runtime::WaitFor("both reports to be printed",
                     [&] { return bench.writer_->records - before >= 2 * kRows; }, 120s);
    // ProcessCpu counts every thread, so polling and exporting are included. Pausing before Drain
    // keeps teardown out of both the CPU and the wall-time figures.
    cpu += bench::ProcessCpu() - began;
    state.PauseTiming();
    Bench::Drain(devices);
    state.ResumeTiming();
  }
  state.counters["values"] = static_cast<double>(values);
  // Total CPU divided by values times iterations: 3.8 ms of CPU in one iteration gives 100 ns per
  // value.
  state.counters["cpu_ns_per_value"] =
      static_cast<double>(cpu.count()) / (static_cast<double>(values) * state.iterations());
}

// Bytes handed out by malloc, in every arena; apart from the resident size
// it leaves out what the allocator keeps free.
std::size_t HeapBytes() {
  // uordblks is memory in use in ordinary blocks and hblkhd memory in mmapped blocks. Their sum is
  // what malloc has handed out.
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// Many small devices (system group and a 10-interface table): resident
// memory and heap in use each once all have polled and reported.
void BM_MemoryPerDevice(benchmark::State& state) {
  // Registered with one iteration of 10,000 devices, each replaying a 10-row recording.
  const int count = static_cast<int>(state.range(0));
  const auto data = Recording(10);
  Bench bench;
  double perDevice = 0;
  double heapPerDevice = 0;
  std::chrono::nanoseconds cpu{0};
  for (auto _ : state) {
    const std::size_t before = bench::ResidentBytes();
    const std::size_t heapBefore = HeapBytes();
    const auto began = bench::ProcessCpu();
    const std::size_t printed = bench.writer_->records;
    std::vector<std::shared_ptr<Device>> devices;
    devices.reserve(count);
    for (int i = 0; i < count; ++i) devices.push_back(bench.Start(data));
    runtime::WaitFor("every device to report",
                     [&] { return bench.writer_->records - printed >= 20u * count; }, 600s);
    cpu += bench::ProcessCpu() - began;
    // Growth spread over the devices: 500 MiB more resident memory across 10,000 devices gives
    // about 51.2 KiB each.
    perDevice = static_cast<double>(bench::ResidentBytes() - before) / count;
    // Converting both readings to double before subtracting lets a shrinking heap give a negative
    // figure instead of wrapping.
    heapPerDevice = (static_cast<double>(HeapBytes()) - static_cast<double>(heapBefore)) / count;
    state.PauseTiming();
    Bench::Drain(devices);
    state.ResumeTiming();
  }
  state.counters["rss_per_device_KiB"] = perDevice / 1024;
  state.counters["heap_per_device_KiB"] = heapPerDevice / 1024;
  // Building, starting and the first poll and report of each device.
  state.counters["cpu_us_per_device"] =
      static_cast<double>(cpu.count()) / 1000 / (static_cast<double>(count) * state.iterations());
}

// UseRealTime reports wall time, which includes the threads that poll and export.
BENCHMARK(BM_WholePathPerValue)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MemoryPerDevice)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace zendor::device
