#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/simulated_data.h"
#include "config/device.h"
#include "config/profiles.h"
#include "config/report.h"
#include "config/script_checker.h"
#include "config/source_registry.h"
#include "device/device.h"
#include "device/factory.h"
#include "export/exporter.h"
#include "gnmi/gnmirec/parse.h"
#include "kit/metrics/manager.h"
#include "lib/kit/runtime/task_registry.h"
#include "lib/kit/runtime/io.h"
#include "lib/kit/runtime/testing/wait_for.h"
#include "logger/process.h"
#include "logger/testing/capture_writer.h"
#include "metrics/global_metrics.h"
#include "probe/pinger.h"
#include "script/engine.h"
#include "ticker/interval.h"
#include "ticker/randomizer.h"

namespace zendor::backends::testing {

class RecordedBackends;

using namespace std::chrono_literals;
namespace runtime = kit::runtime;

inline const std::string kCisco = "1.3.6.1.4.1.9.1.1";
inline const std::string kJuniper = "1.3.6.1.4.1.2636.1.1";
// Matched by a profile that names a report group nobody defined.
inline const std::string kBroken = "1.3.6.1.4.1.99.1";

// The system group and a two-row interface table, as a device of the given
// sysObjectID answers (none when empty).
std::string Recording(const std::string& sysObjectID);

// Takes every batch and keeps its records.
class CapturingExporter : public exporter::Exporter {
 public:
  std::string GetEndpoint() const override { return "capture"; }
  runtime::Channel<exporter::Batch> Input() const override { return input_; }
  runtime::Signal Ready() const override { return ready_; }
  runtime::Task<void> Start(runtime::Context ctx) override;
  std::size_t Undelivered() const override { return 0; }
  void GiveUpHeld() override {}

  // The records of the measurement, for the device id hash.
  std::vector<record::Record> Records(const std::string& name, std::int32_t deviceHash) const;

 private:
  runtime::Channel<exporter::Batch> input_{exporter::kQueueSize};
  runtime::Signal ready_;
  mutable std::mutex mutex_;
  std::vector<record::Record> records_;
};

std::shared_ptr<const config::Report> MakeReport(const std::string& name, const std::string& yaml);

std::shared_ptr<const config::Profile> MakeProfile(const std::string& name,
                                                   const std::string& match,
                                                   std::vector<std::string> reports);

inline const std::string kGnmiPath = "interfaces/interface[name=eth0]/state";

config::SourceGroups Sources();

// Cisco devices run "interfaces" (suspendable) and "state" (reads the probe
// status, so it runs on while the device is down); Juniper devices run
// "chassis"; devices whose sysObjectID has not been read yet run "fallback".
config::Profiles Profiles();

// Tasks of the registry that carry every given label.
std::vector<runtime::TaskInfo> TasksWith(const runtime::Labels& wanted);

// The reporter tasks of one report of one device.
inline std::vector<runtime::TaskInfo> Reporters(const std::string& device,
                                                const std::string& report) {
  return TasksWith({{"role", "reporter"}, {"device", device}, {"name", report}});
}

// A factory over the profiles above, a capturing exporter and a pinger
// without an engine; the process logger writes to a capture.
class FactoryHarness {
 public:
  FactoryHarness();

  ~FactoryHarness();

  static std::shared_ptr<logger::CaptureWriter> Log();

  // Entries of the process log that hold every text.
  static std::size_t Logged(const std::vector<std::string>& texts);

  // A device of a fresh name with merged settings: SNMP v2c to host:port.
  static std::shared_ptr<config::Device> Config(bool snmp = true, std::uint16_t port = 161);

  static common::DeviceSimulatedData Data(const std::string& sysObjectID);

  // A device built by the one factory, made from dependencies_ (then no
  // longer used) at the first call; data, when given, is what it replays.
  kit::errors::Result<std::shared_ptr<device::Device>> New(std::shared_ptr<config::Device> config,
                                                           const common::DeviceSimulatedData* data);

  // Builds the device, starts it and waits until its reports are chosen.
  std::shared_ptr<device::Device> Start(std::shared_ptr<config::Device> config,
                                        const common::DeviceSimulatedData* data);

  // Stops the device and waits until none of its tasks is left.
  static void StopAndDrain(device::Device& device);

  // The device's records of the measurement, once there are at least n.
  std::vector<record::Record> AwaitRecords(const config::Device& config, const std::string& name,
                                           std::size_t n) const;

  runtime::Context ctx_;
  runtime::CancelFunc cancel_;
  CapturingExporter exporter_;
  config::Profiles profiles_ = Profiles();
  script::Engine engine_;
  probe::Pinger pinger_{kit::runtime::Runtime::Process().Blocking(),
                        tl::unexpected(kit::errors::New("no echo engine in tests"))};
  std::shared_ptr<kit::metrics::Manager> manager_ = kit::metrics::NewManager();
  ticker::IntervalFactory intervals_ =
      ticker::NewIntervalFactory(std::make_shared<ticker::DefaultRandomizer>());
  std::shared_ptr<RecordedBackends> backends_;
  device::FactoryDependencies dependencies_;
  std::unique_ptr<device::Factory> factory_;
};

}  // namespace zendor::backends::testing
