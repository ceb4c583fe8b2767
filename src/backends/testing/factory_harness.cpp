/*
 * Builds the fixtures for device-factory tests. These are an snmprec recording of the system group
 * and a two-row interface table, reports and profiles chosen by sysObjectID, an exporter that
 * keeps every record, and FactoryHarness, which wires them into one device::Factory over
 * RecordedBackends. A test passes a device config and optional recorded data to Start. Start
 * records the data under the device's name before the factory builds the device. The test then
 * waits on records through AwaitRecords or on log entries through Logged. Helpers poll the process
 * task registry by label, and the destructor cancels the harness context and waits for the
 * exporter and device tasks to end.
 */
#include "backends/testing/factory_fixture.h"

#include <atomic>

#include <gtest/gtest.h>

#include "backends/testing/recorded_backends.h"
#include "config/match.h"
#include "config/yaml/yaml_parse.h"
#include "lib/kit/runtime/task.h"
#include "snmp/snmprec/reader.h"

namespace zendor::backends::testing {

// Each line has the form OID|type|value. The sysObjectID line is left out when the argument is
// empty. Rows 1 and 2 give eth0 and eth1 in the column the reports read as descr, and 100 and 200
// in the column the interfaces report reads as in.
std::string Recording(const std::string& sysObjectID) {
  return "1.3.6.1.2.1.1.1.0|4|edge router\n" +
         (sysObjectID.empty() ? "" : "1.3.6.1.2.1.1.2.0|6|" + sysObjectID + "\n") +
         "1.3.6.1.2.1.1.5.0|4|r1\n"
         "1.3.6.1.2.1.2.2.1.1.1|2|1\n"
         "1.3.6.1.2.1.2.2.1.1.2|2|2\n"
         "1.3.6.1.2.1.2.2.1.2.1|4|eth0\n"
         "1.3.6.1.2.1.2.2.1.2.2|4|eth1\n"
         "1.3.6.1.2.1.2.2.1.10.1|65|100\n"
         "1.3.6.1.2.1.2.2.1.10.2|65|200\n";
}

// Ready fires before the first receive, so anything waiting on it is not held up by an empty
// channel. The loop ends as soon as Receive yields no batch.
runtime::Task<void> CapturingExporter::Start(runtime::Context ctx) {
  ready_.Fire();
  for (;;) {
    auto receiving = input_.Receive(ctx);
    auto batch = co_await std::move(receiving);
    if (!batch) co_return;
    // The lock is needed because records are appended on the exporter task while Records reads
    // them from the test thread.
    std::lock_guard lock(mutex_);
    for (const auto& record : **batch) records_.push_back(record);
  }
}

// Matches on the exact measurement name and device id hash, and returns a copy, so callers can
// hold the result while the exporter keeps appending.
std::vector<record::Record> CapturingExporter::Records(const std::string& name,
                                                       std::int32_t deviceHash) const {
  std::lock_guard lock(mutex_);
  std::vector<record::Record> out;
  for (const auto& record : records_) {
    if (record.Name == name && record.DeviceIdHash == deviceHash) out.push_back(record);
  }
  return out;
}

std::shared_ptr<const config::Report> MakeReport(const std::string& name,
                                                 const std::string& yaml) {
  auto root = config::ParseYaml(yaml);
  EXPECT_TRUE(root) << root.error();
  auto report = config::DecodeReport(**root, config::StarlarkScripts());
  EXPECT_TRUE(report) << report.error();
  // Name and Origin are set after decoding and override whatever the YAML gave; "state" gets the
  // origin "state.yml".
  report->Name = name;
  report->Origin = name + ".yml";
  return std::make_shared<const config::Report>(std::move(*report));
}

std::shared_ptr<const config::Profile> MakeProfile(const std::string& name,
                                                   const std::string& match,
                                                   std::vector<std::string> reports) {
  auto node = config::ParseYaml(match);
  EXPECT_TRUE(node) << node.error();
  auto decoded = config::DecodeMatch(**node);
  EXPECT_TRUE(decoded) << decoded.error();
  auto profile = std::make_shared<config::Profile>();
  profile->Metadata.Name = name;
  profile->Match = std::make_shared<const config::Match>(std::move(*decoded));
  profile->Reports = std::move(reports);
  // Every profile made here reads the "core" source group from Sources.
  profile->Sources = {"core"};
  profile->Origin = name + ".yml";
  return profile;
}

// Returns two groups. "core" walks the interface table every 60s without delay, and "telemetry"
// samples the gNMI path, with a leading slash added, every 10s.
config::SourceGroups Sources() {
  auto table = std::make_shared<config::Source>();
  table->Name = "if";
  table->Kind = "table";
  table->OID = "1.3.6.1.2.1.2.2";
  table->Interval = {60s, false};
  table->Origin = "sources.yml";
  auto stream = std::make_shared<config::Source>();
  stream->Name = "state";
  stream->Path = "/" + kGnmiPath;
  stream->Mode = "SAMPLE";
  stream->Extra.SampleInterval = 10s;
  stream->Origin = "sources.yml";
  return {{"core", {table}}, {"telemetry", {stream}}};
}

config::Profiles Profiles() {
  const std::string interval = "interval: {period: 60s, delay: false}\n";
  auto interfaces = MakeReport("interfaces", interval + R"(fields:
  descr: !snmp {table: 1.3.6.1.2.1.2.2, value: 1.3.6.1.2.1.2.2.1.2}
  in: !snmp {table: 1.3.6.1.2.1.2.2, value: 1.3.6.1.2.1.2.2.1.10, metric: true}
)");
  auto state = MakeReport("state", interval + R"(fields:
  sent: !status {group: ping, value: sent, metric: true}
)");
  auto fallback = MakeReport("fallback", interval + R"(fields:
  sent: !status {group: ping, value: sent, metric: true}
)");
  auto chassis = MakeReport("chassis", interval + R"(fields:
  descr: !snmp {table: 1.3.6.1.2.1.2.2, value: 1.3.6.1.2.1.2.2.1.2, metric: true}
)");
  // gNMI devices also subscribe to the interface state.
  auto streaming = std::make_shared<config::Profile>(*MakeProfile("streaming", "{features: [gnmi]}", {}));
  streaming->Sources = {"telemetry"};
  // The "broken" profile names the report group "missing", which is not among the three groups
  // given here.
  return config::NewProfiles(
      {{"cisco", MakeProfile("cisco", "{sysobjectid: ['1.3.6.1.4.1.9.*']}", {"cisco-reports"})},
       {"juniper",
        MakeProfile("juniper", "{sysobjectid: ['1.3.6.1.4.1.2636.*']}", {"juniper-reports"})},
       {"broken", MakeProfile("broken", "{sysobjectid: ['1.3.6.1.4.1.99.*']}", {"missing"})},
       {"streaming", streaming},
       {"unread", MakeProfile("unread", "{sysobjectid: [uninitialized]}", {"unread-reports"})}},
      {{"cisco-reports", {interfaces, state}},
       {"juniper-reports", {chassis}},
       {"unread-reports", {fallback}}},
      {}, Sources());
}

// A task matches when each wanted label equals one of its labels. An empty wanted set matches
// every task. For example, {{"device","dev-0"}} matches a task labelled role=reporter and
// device=dev-0.
std::vector<runtime::TaskInfo> TasksWith(const runtime::Labels& wanted) {
  std::vector<runtime::TaskInfo> out;
  for (const auto& task : runtime::TaskRegistry::Snapshot()) {
    bool all = true;
    for (const auto& label : wanted) {
      bool found = false;
      for (const auto& have : task.Labels) found = found || have == label;
      all = all && found;
    }
    if (all) out.push_back(task);
  }
  return out;
}

FactoryHarness::~FactoryHarness() {
  // Cancelling first lets the exporter loop and the device tasks see the end of ctx_. The wait
  // that follows keeps those tasks from outliving the members they use.
  cancel_();
  const runtime::Labels exporter{{"role", "test-exporter"}};
  const runtime::Labels devices{{"origin", "device.Start"}};
  runtime::WaitFor("the test's tasks to end", [&] {
    return TasksWith(exporter).empty() && TasksWith(devices).empty();
  });
}

std::shared_ptr<logger::CaptureWriter> FactoryHarness::Log() {
  // A function-local static, so every harness in the process shares one writer, the one the
  // process logger is set up with once.
  static auto writer = std::make_shared<logger::CaptureWriter>();
  return writer;
}

// Counts entries that contain all the texts as substrings; an empty list counts every entry.
std::size_t FactoryHarness::Logged(const std::vector<std::string>& texts) {
  std::size_t n = 0;
  for (const auto& entry : Log()->Entries()) {
    bool all = true;
    for (const auto& text : texts) all = all && entry.find(text) != std::string::npos;
    if (all) ++n;
  }
  return n;
}

std::shared_ptr<config::Device> FactoryHarness::Config(bool snmp, std::uint16_t port) {
  // The counter is shared by every call in the process. The name uses the value before the
  // increment and DeviceId the value after it, so the first call gives "dev-0" and "1001".
  static std::atomic<int> next{0};
  config::Settings own;
  own.Ping.emplace();
  own.Snmp.emplace();
  own.Snmp->Version = config::Version::V2c;
  own.Snmp->Port = port;
  own.Snmp->Timeout = 1s;
  own.Snmp->Workers = 1;
  own.Snmp->Community = kit::secret::Secret("public");
  own.Snmp->MaxOids = 10;
  own.Snmp->MaxRepetitions = 10;
  // With snmp false, the SNMP settings are still filled in but marked disabled.
  own.Snmp->Enabled = snmp ? config::Enabled::True : config::Enabled::False;
  own.Gnmi.emplace();
  own.LegacyMetadata.emplace();
  auto device = std::make_shared<config::Device>();
  device->Name = "dev-" + std::to_string(next++);
  device->Host = "127.0.0.1";
  device->DeviceId = "100" + std::to_string(next.load());
  device->Configure({&own});
  return device;
}

common::DeviceSimulatedData FactoryHarness::Data(const std::string& sysObjectID) {
  common::DeviceSimulatedData data;
  auto parsed = snmp::snmprec::ParseSnmprec(Recording(sysObjectID), "dev.snmprec", {}, {});
  EXPECT_TRUE(parsed) << parsed.error();
  data.Snmp = std::make_shared<const common::ParsedOIDs>(std::move(*parsed));
  // One update, eth0's oper-status, recorded under kGnmiPath, the path that the "telemetry" source
  // subscribes to with a leading slash.
  auto stream = gnmi::gnmirec::Parsegnmirec("subscription-path: " + kGnmiPath + R"(
{"update": {"prefix": {"elem": [{"name": "interfaces"}, {"name": "interface", "key": {"name": "eth0"}}]},
  "update": [{"path": {"elem": [{"name": "state"}, {"name": "oper-status"}]}, "val": {"stringVal": "UP"}}]}}
)",
                                            "dev");
  EXPECT_TRUE(stream) << stream.error();
  // Keyed by the subscription path that the parser read, so each path holds its own updates.
  data.Gnmi[stream->SubscriptionPath] = stream->Subs;
  return data;
}

std::shared_ptr<device::Device> FactoryHarness::Start(std::shared_ptr<config::Device> config,
                                                      const common::DeviceSimulatedData* data) {
  auto made = New(std::move(config), data);
  EXPECT_TRUE(made) << made.error();
  // A failed build returns null after the test failure has been recorded.
  if (!made) return nullptr;
  (*made)->Start();
  // Waits on Background rather than ctx_, so the wait itself is not cut short by the harness
  // context.
  auto err = runtime::Await((*made)->WaitForProfileAssignment(runtime::Background()),
                            "the device's reports to be chosen");
  EXPECT_FALSE(err) << err;
  return *made;
}

void FactoryHarness::StopAndDrain(device::Device& device) {
  device.Stop();
  // Waits on the device label alone, so every task labelled with the device must end, whatever its
  // role.
  runtime::WaitFor("every task of the stopped device to end",
                   [&] { return TasksWith({{"device", device.GetName()}}).empty(); });
}

std::vector<record::Record> FactoryHarness::AwaitRecords(const config::Device& config,
                                                         const std::string& name,
                                                         std::size_t n) const {
  // The exporter's records carry the hash of the DeviceId, so the same hash picks them out here.
  const auto hash = record::HashString(config.DeviceId);
  runtime::WaitFor("records of " + name, [&] { return exporter_.Records(name, hash).size() >= n; });
  return exporter_.Records(name, hash);
}

FactoryHarness::FactoryHarness() : backends_(std::make_shared<RecordedBackends>()) {
  // The process logger, debug level and global metrics are process-wide, so they are set up by the
  // first harness only and reused by later ones.
  static const bool once = [] {
    logger::SetUpProcessLogger(Log());
    logger::SetGlobalLevel(logger::Level::Debug);
    auto err = metrics::InitGlobalMetrics(*kit::metrics::NewManager(), "b1");
    EXPECT_FALSE(err) << err;
    return true;
  }();
  (void)once;
  std::tie(ctx_, cancel_) = runtime::WithCancel(runtime::Background());
  // Started with the role=test-exporter label that the destructor waits on.
  runtime::StartLabeledTask(ctx_, {{"role", "test-exporter"}, {"origin", "test"}},
                            [this](runtime::Context ctx) { return exporter_.Start(ctx); });
  dependencies_.Profiles = &profiles_;
  dependencies_.Sources = config::NewSources(Sources());
  dependencies_.Exporter = &exporter_;
  dependencies_.Engine = &engine_;
  dependencies_.Pinger = &pinger_;
  dependencies_.MetricManager = manager_.get();
  dependencies_.IntervalFactory = &intervals_;
  dependencies_.DeviceProfileBundleVersion = "b1";
  // The harness keeps a shared pointer to the same backends, so a Record made after construction
  // still reaches the factory.
  dependencies_.Backends = backends_;
}

kit::errors::Result<std::shared_ptr<device::Device>> FactoryHarness::New(
    std::shared_ptr<config::Device> config, const common::DeviceSimulatedData* data) {
  // The data has to be recorded before the factory builds the device, because the backends pick
  // the latest recording for the name when they are called.
  if (data != nullptr) backends_->Record(config->Name, *data);
  // dependencies_ is moved into the factory on the first call, so changes made to it afterwards
  // have no effect.
  if (!factory_) factory_ = std::make_unique<device::Factory>(std::move(dependencies_));
  return runtime::Await(factory_->New(ctx_, std::move(config), false, false),
                        "the factory to build the device");
}

}  // namespace zendor::backends::testing
