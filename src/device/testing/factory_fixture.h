#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/simulated_data.h"
#include "config/device.h"
#include "config/match.h"
#include "config/profiles.h"
#include "config/report.h"
#include "config/script_checker.h"
#include "config/source_registry.h"
#include "config/yaml/yaml_parse.h"
#include "device/device.h"
#include "device/factory.h"
#include "export/exporter.h"
#include "gnmi/gnmirec/parse.h"
#include "kit/metrics/manager.h"
#include "lib/kit/runtime/task.h"
#include "lib/kit/runtime/task_registry.h"
#include "lib/kit/runtime/testing/wait_for.h"
#include "logger/process.h"
#include "logger/testing/capture_writer.h"
#include "metrics/global_metrics.h"
#include "probe/pinger.h"
#include "script/engine.h"
#include "snmp/snmprec/reader.h"
#include "ticker/interval.h"
#include "ticker/randomizer.h"

namespace zendor::backends::testing {
class RecordedBackends;
}

namespace zendor::device::testing {

using namespace std::chrono_literals;
namespace runtime = kit::runtime;

inline const std::string kCisco = "1.3.6.1.4.1.9.1.1";
inline const std::string kJuniper = "1.3.6.1.4.1.2636.1.1";
// Matched by a profile that names a report group nobody defined.
inline const std::string kBroken = "1.3.6.1.4.1.99.1";

// The system group and a two-row interface table, as a device of the given
// sysObjectID answers (none when empty).
inline std::string Recording(const std::string& sysObjectID) {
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

// Takes every batch and keeps its records.
class CapturingExporter : public exporter::Exporter {
 public:
  std::string GetEndpoint() const override { return "capture"; }
  runtime::Channel<exporter::Batch> Input() const override { return input_; }
  runtime::Signal Ready() const override { return ready_; }
  runtime::Task<void> Start(runtime::Context ctx) override {
    ready_.Fire();
    for (;;) {
      auto receiving = input_.Receive(ctx);
      auto batch = co_await std::move(receiving);
      if (!batch) co_return;
      std::lock_guard lock(mutex_);
      for (const auto& record : **batch) records_.push_back(record);
    }
  }

  // The records of the measurement, for the device id hash.
  std::vector<record::Record> Records(const std::string& name, std::int32_t deviceHash) const {
    std::lock_guard lock(mutex_);
    std::vector<record::Record> out;
    for (const auto& record : records_) {
      if (record.Name == name && record.DeviceIdHash == deviceHash) out.push_back(record);
    }
    return out;
  }

 private:
  runtime::Channel<exporter::Batch> input_{exporter::kQueueSize};
  runtime::Signal ready_;
  mutable std::mutex mutex_;
  std::vector<record::Record> records_;
};

inline std::shared_ptr<const config::Report> MakeReport(const std::string& name,
                                                        const std::string& yaml) {
  auto root = config::ParseYaml(yaml);
  EXPECT_TRUE(root) << root.error();
  auto report = config::DecodeReport(**root, config::StarlarkScripts());
  EXPECT_TRUE(report) << report.error();
  report->Name = name;
  report->Origin = name + ".yml";
  return std::make_shared<const config::Report>(std::move(*report));
}

inline std::shared_ptr<const config::Profile> MakeProfile(const std::string& name,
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
  profile->Sources = {"core"};
  profile->Origin = name + ".yml";
  return profile;
}

inline const std::string kGnmiPath = "interfaces/interface[name=eth0]/state";

inline config::SourceGroups Sources() {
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

// Cisco devices run "interfaces" (suspendable) and "state" (reads the probe
// status, so it runs on while the device is down); Juniper devices run
// "chassis"; devices whose sysObjectID has not been read yet run "fallback".
inline config::Profiles Profiles() {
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

// Tasks of the registry that carry every given label.
inline std::vector<runtime::TaskInfo> TasksWith(const runtime::Labels& wanted) {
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

// The reporter tasks of one report of one device.
inline std::vector<runtime::TaskInfo> Reporters(const std::string& device,
                                                const std::string& report) {
  return TasksWith({{"role", "reporter"}, {"device", device}, {"name", report}});
}

// A factory over the profiles above, a capturing exporter and a pinger
// without an engine; the process logger writes to a capture.
class FactoryHarness {
 public:
  // Defined in factory_harness_test.cpp, with the backends.
  FactoryHarness();

  ~FactoryHarness() {
    cancel_();
    const runtime::Labels exporter{{"role", "test-exporter"}};
    const runtime::Labels devices{{"origin", "device.Start"}};
    runtime::WaitFor("the test's tasks to end", [&] {
      return TasksWith(exporter).empty() && TasksWith(devices).empty();
    });
  }

  static std::shared_ptr<logger::CaptureWriter> Log() {
    static auto writer = std::make_shared<logger::CaptureWriter>();
    return writer;
  }

  // Entries of the process log that hold every text.
  static std::size_t Logged(const std::vector<std::string>& texts) {
    std::size_t n = 0;
    for (const auto& entry : Log()->Entries()) {
      bool all = true;
      for (const auto& text : texts) all = all && entry.find(text) != std::string::npos;
      if (all) ++n;
    }
    return n;
  }

  // A device of a fresh name with merged settings: SNMP v2c to host:port.
  static std::shared_ptr<config::Device> Config(bool snmp = true, std::uint16_t port = 161) {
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

  static common::DeviceSimulatedData Data(const std::string& sysObjectID) {
    common::DeviceSimulatedData data;
    auto parsed = snmp::snmprec::ParseSnmprec(Recording(sysObjectID), "dev.snmprec", {}, {});
    EXPECT_TRUE(parsed) << parsed.error();
    data.Snmp = std::make_shared<const common::ParsedOIDs>(std::move(*parsed));
    auto stream = gnmi::gnmirec::Parsegnmirec("subscription-path: " + kGnmiPath + R"(
{"update": {"prefix": {"elem": [{"name": "interfaces"}, {"name": "interface", "key": {"name": "eth0"}}]},
  "update": [{"path": {"elem": [{"name": "state"}, {"name": "oper-status"}]}, "val": {"stringVal": "UP"}}]}}
)",
                                              "dev");
    EXPECT_TRUE(stream) << stream.error();
    data.Gnmi[stream->SubscriptionPath] = stream->Subs;
    return data;
  }

  // A device built by the one factory, made from dependencies_ (then no
  // longer used) at the first call; data, when given, is what it replays.
  kit::errors::Result<std::shared_ptr<Device>> New(std::shared_ptr<config::Device> config,
                                                   const common::DeviceSimulatedData* data);

  // Builds the device, starts it and waits until its reports are chosen.
  std::shared_ptr<Device> Start(std::shared_ptr<config::Device> config,
                                const common::DeviceSimulatedData* data) {
    auto made = New(std::move(config), data);
    EXPECT_TRUE(made) << made.error();
    if (!made) return nullptr;
    (*made)->Start();
    auto err = runtime::Await((*made)->WaitForProfileAssignment(runtime::Background()),
                              "the device's reports to be chosen");
    EXPECT_FALSE(err) << err;
    return *made;
  }

  // Stops the device and waits until none of its tasks is left.
  static void StopAndDrain(Device& device) {
    device.Stop();
    runtime::WaitFor("every task of the stopped device to end",
                     [&] { return TasksWith({{"device", device.GetName()}}).empty(); });
  }

  // The device's records of the measurement, once there are at least n.
  std::vector<record::Record> AwaitRecords(const config::Device& config, const std::string& name,
                                           std::size_t n) const {
    const auto hash = record::HashString(config.DeviceId);
    runtime::WaitFor("records of " + name, [&] { return exporter_.Records(name, hash).size() >= n; });
    return exporter_.Records(name, hash);
  }

  runtime::Context ctx_;
  runtime::CancelFunc cancel_;
  CapturingExporter exporter_;
  config::Profiles profiles_ = Profiles();
  script::Engine engine_;
  probe::Pinger pinger_{tl::unexpected(kit::errors::New("no echo engine in tests"))};
  std::shared_ptr<kit::metrics::Manager> manager_ = kit::metrics::NewManager();
  ticker::IntervalFactory intervals_ =
      ticker::NewIntervalFactory(std::make_shared<ticker::DefaultRandomizer>());
  std::shared_ptr<backends::testing::RecordedBackends> backends_;
  FactoryDependencies dependencies_;
  std::unique_ptr<Factory> factory_;
};

}  // namespace zendor::device::testing
