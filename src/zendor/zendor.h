#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "config/inspect_request.h"
#include "config/main/main_config.h"
#include "config/reload_request.h"
#include "config/secret_variables.h"
#include "disco/prober.h"
#include "disco/types.h"
#include "lib/kit/errors/error.h"
#include "lib/kit/runtime/async_mutex.h"
#include "lib/kit/runtime/channel.h"
#include "lib/kit/runtime/context.h"
#include "lib/kit/runtime/signal.h"
#include "lib/kit/runtime/task_fwd.h"
#include "zendor/origin.h"
#include "zendor/running_device.h"

namespace zendor::exporter {
class Exporter;
}
namespace zendor::system {
class System;
}
namespace zendor::probe {
class Pinger;
}
namespace zendor::disco {
class Scanner;
}
namespace zendor::shutdown {
class Manager;
}
namespace zendor::kit::metrics {
class Manager;
}
namespace zendor::legacymetadata::group_populator {
class GroupPopulator;
}
namespace zendor::zendor {

// The queues of the configured clusters' scanners and where discovery
// status goes.
struct Discovery {
  config::DiscoControlEndpoint disco_status_endpoint;
  disco::DiscoveredQueue discovered{disco::kQueueCapacity};
  disco::UndiscoveredQueue undiscovered{disco::kQueueCapacity};
};

// Everything the registry shares among its devices and runs beside them.
// Start-up builds the parts; tests give real ones of their own.
struct Parts {
  std::shared_ptr<exporter::Exporter> exporters;
  std::shared_ptr<system::System> system;
  std::shared_ptr<const probe::Pinger> pinger;
  std::shared_ptr<legacymetadata::group_populator::GroupPopulator> populator;
  std::vector<std::shared_ptr<disco::Scanner>> scanners;
  // Answers the scanners' probes.
  std::shared_ptr<disco::Prober> prober;
  Discovery discovery;
  config::SettingsLayers settings;
  // What the devices are answered from; AddDevice says so of each. None:
  // nothing is said.
  DeviceBackends backends;
  DeviceBuilder build;
  std::shared_ptr<shutdown::Manager> shutdown_ctrl;
  std::shared_ptr<const kit::metrics::Manager> metrics;
  std::string device_profile_bundle_version;
  // The variables that the configuration's secret settings read; a reload
  // adds those of its own.
  config::SecretVariables secret_variables;
  // The profile catalogue; must outlive the registry.
  const config::Profiles* profiles = nullptr;
  // While devices poll (not in a run of -r N), a device whose build failed is
  // built again after first, the wait doubling after each failure up to max.
  struct BuildRetry {
    std::chrono::nanoseconds first = std::chrono::seconds(1);
    std::chrono::nanoseconds max = std::chrono::minutes(1);
  } build_retry;
};

// The registry of monitored devices and its command loop: the one place
// where devices are added, and the front door of every operation on them.
// Own it by shared_ptr: the tasks it starts hold it.
class Zendor : public std::enable_shared_from_this<Zendor> {
 public:
  // Command queue capacity.
  static constexpr std::size_t kCommandQueueSize = 100;
  // Largest control request body taken.
  static constexpr std::size_t kMaxControlBody = 1 << 20;

  explicit Zendor(Parts parts);
  Zendor(const Zendor&) = delete;
  Zendor& operator=(const Zendor&) = delete;

  // Runs the shared tasks and the command loop until ctx ends; with
  // disable_polling, devices added by commands run their reports only when
  // triggered.
  kit::runtime::Task<void> Start(kit::runtime::Context ctx, bool disable_polling);

  // Queues the device, configured or reloaded, for the command loop; waits
  // while the queue is full or until ctx ends. Fatal when recordings are in
  // use and the device has none.
  kit::runtime::Task<void> AddDevice(kit::runtime::Context ctx, std::shared_ptr<config::Device> dev,
                                     DeviceOrigin origin);
  // True once the registry has added dev; false when its build failed (it
  // will never be added) or when ctx ends first.
  kit::runtime::Task<bool> WaitUntilAdded(kit::runtime::Context ctx,
                                          std::shared_ptr<const config::Device> dev);
  // Stops and removes the device at once; an unknown name does nothing.
  void DeleteDevice(const std::string& name);
  bool HasDevice(const std::string& name) const;
  std::map<std::string, std::shared_ptr<RunningDevice>> GetDevices() const;

  // A control request of the local API: path "device" or "report" and the
  // JSON body. Accepted requests are queued; "delete" acts at once; "create"
  // returns once the device runs, or with its build's error (the device is
  // then not built again).
  kit::runtime::Task<kit::errors::Error> Control(kit::runtime::Context ctx, std::string path,
                                                 std::string body);
  // Reads "config.yml" and the "devices" documents under the request's path
  // and brings the registry in line with them.
  kit::runtime::Task<kit::errors::Error> DeviceReloader(kit::runtime::Context ctx,
                                                        config::ReloadRequest request);

  // The inspect document; credentials masked.
  kit::runtime::Task<nlohmann::ordered_json> Inspect(config::InspectRequest request) const;
  kit::runtime::Task<kit::errors::Error> SnmpWalk(std::string device, std::string oid,
                                                  std::optional<config::SNMPOptions> options,
                                                  RunningDevice::Collect collect) const;
  kit::errors::Error CancelSnmpWalk(const std::string& device) const;
  kit::runtime::Task<kit::errors::Result<std::shared_ptr<const ::gnmi::CapabilityResponse>>>
  GnmiCapabilities(kit::runtime::Context ctx, std::string device) const;
  kit::runtime::Task<
      kit::errors::Result<std::vector<std::shared_ptr<const ::gnmi::SubscribeResponse>>>>
  GnmiSubscribeOnce(kit::runtime::Context ctx, std::string device, std::string path,
                    std::string encoding) const;
  kit::errors::Error PollLegacyMetadata(const std::string& device) const;
  // The names of the reports a device of that sysObjectID would run over
  // SNMP, selection order, repeats kept; the selection's error.
  kit::errors::Result<std::vector<std::string>> ReportsForOid(const std::string& oid) const;
  // Always fails: raw SNMP metrics are logged for every device already.
  kit::errors::Error EnableSNMPRawMetrics(const std::vector<std::string>& devices) const;

  void Shutdown() const;
  const std::string& DeviceProfileVersion() const { return parts_.device_profile_bundle_version; }
  kit::errors::Error CustomDeviceProfilesStatus() const;
  void SetCustomDeviceProfilesStatus(kit::errors::Error err);
  const config::DiscoControlEndpoint& GetDiscoStatusEndpoint() const {
    return parts_.discovery.disco_status_endpoint;
  }
  const Discovery& GetDiscovery() const { return parts_.discovery; }
  const config::SettingsLayers& GetSettings() const { return parts_.settings; }
  const kit::metrics::Manager& Metrics() const { return *parts_.metrics; }
  const std::shared_ptr<exporter::Exporter>& Exporters() const { return parts_.exporters; }

 private:
  struct Command;

  kit::runtime::Task<void> RunCommands(kit::runtime::Context ctx, bool disable_polling);
  kit::runtime::Task<void> RunDiscovered(kit::runtime::Context ctx);
  void Dispatch(kit::runtime::Context ctx, Command command, bool disable_polling);
  // The command loop's side of AddDevice: builds the device and registers it
  // in place of one of its name. outcome: see AddDeviceCommand.
  kit::runtime::Task<void> BuildAndRegister(
      kit::runtime::Context ctx, std::shared_ptr<config::Device> dev, DeviceOrigin origin,
      bool disable_polling,
      std::optional<kit::runtime::Channel<kit::errors::Error>> outcome = std::nullopt,
      std::string document = {});
  // Builds the device; unless disable_polling or once, again and again with
  // back-off until it is built, ctx ends, or a later add or a delete of its
  // name takes over (the device is then stopped). The last build's error when
  // it was not built.
  kit::runtime::Task<kit::errors::Result<std::shared_ptr<RunningDevice>>> BuildDevice(
      kit::runtime::Context ctx, std::shared_ptr<config::Device> dev, DeviceOrigin origin,
      bool disable_polling, bool once);
  // Ends the waits for dev: it was added, or its build failed.
  void EndAddWaits(const std::shared_ptr<const config::Device>& dev, bool added);
  // Ends the build of the device of that name that may still be retried.
  void DropPendingBuild(const std::string& name);
  // Applies the report updates of config to the device of that name; any
  // other change replaces the device with one built from config.
  kit::runtime::Task<void> ApplyUpdate(kit::runtime::Context ctx, std::string name,
                                       std::shared_ptr<config::Device> config);
  kit::runtime::Task<void> SwitchReport(kit::runtime::Context ctx, std::string name,
                                        std::string report, bool enable);
  kit::runtime::Task<void> Queue(kit::runtime::Context ctx, Command command);
  // The device under the lock, or null.
  std::shared_ptr<RunningDevice> Find(const std::string& name) const;
  // The devices document of the registered device of that name; empty when
  // none is registered or it was read from none.
  std::string DocumentOf(const std::string& name) const;
  config::SecretVariables SecretVariables() const;
  void AddSecretVariables(const config::SecretVariables& names);

  // A registered device and where it came from.
  struct Entry {
    std::shared_ptr<RunningDevice> device;
    DeviceOrigin origin;
    // See AddDeviceCommand; an update that rebuilds the device keeps it.
    std::string document;
  };
  // What became of a configuration device handed in: its signal fires once
  // it is added.
  struct Handed {
    kit::runtime::Signal added;
    bool failed = false;
  };

  Parts parts_;
  const std::chrono::system_clock::time_point started_;
  const std::chrono::steady_clock::time_point started_monotonic_;
  mutable std::mutex mutex_;
  // Report control of running devices (update, enable, disable, reload) runs
  // one at a time.
  kit::runtime::AsyncMutex control_;
  std::map<std::string, Entry> devices_;
  std::shared_ptr<kit::runtime::Channel<Command>> command_;
  // Each configuration device handed in, while it lives, and the waits to
  // end when its build fails; guarded by mutex_.
  std::map<std::weak_ptr<const config::Device>, Handed,
           std::owner_less<std::weak_ptr<const config::Device>>>
      handed_;
  static constexpr std::size_t kMinHandedSweep = 64;
  // handed_ is swept of devices gone once it holds this many; guarded by
  // mutex_.
  std::size_t sweep_handed_at_ = kMinHandedSweep;
  std::multimap<const config::Device*, kit::runtime::CancelFunc> add_waiters_;
  // Devices being built with retries, by name: the configuration and what
  // ends its waits; guarded by mutex_.
  std::map<std::string, std::pair<const config::Device*, kit::runtime::CancelFunc>> building_;
  mutable std::mutex status_mutex_;
  kit::errors::Error custom_device_profile_status_;
  mutable std::mutex secret_variables_mutex_;
  // Starts as parts_.secret_variables; guarded by secret_variables_mutex_.
  config::SecretVariables secret_variables_;
};

}  // namespace zendor::zendor
