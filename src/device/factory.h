#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "config/source_registry.h"
#include "device/backends.h"
#include "device/metadata_poller.h"
#include "lib/kit/errors/error.h"
#include "lib/kit/runtime/context.h"
#include "lib/kit/runtime/task_fwd.h"
#include "lib/kit/secret/secret.h"
#include "logger/logger.h"

namespace zendor::config {
struct Device;
class Profiles;
}  // namespace zendor::config
namespace zendor::exporter {
class Exporter;
}
namespace zendor::kit::metrics {
class Manager;
}
namespace zendor::legacymetadata::group_populator {
class GroupPopulator;
}
namespace zendor::probe {
class Pinger;
}
namespace zendor::script {
class Engine;
}
namespace zendor::ticker {
class IntervalFactory;
}

namespace zendor::device {

class Device;

// What every device of a factory shares. Pointed-to members must outlive
// every device made.
struct FactoryDependencies {
  const config::Profiles* Profiles = nullptr;
  // Each device works on its own copy.
  config::Sources Sources;
  exporter::Exporter* Exporter = nullptr;
  script::Engine* Engine = nullptr;
  const probe::Pinger* Pinger = nullptr;
  const kit::metrics::Manager* MetricManager = nullptr;
  const ticker::IntervalFactory* IntervalFactory = nullptr;
  std::shared_ptr<legacymetadata::group_populator::GroupPopulator> InterfaceGroupUpdates;
  kit::secret::Secret ApiEmail;
  kit::secret::Secret ApiToken;
  std::string DeviceProfileBundleVersion;
  // What the devices are answered from: SNMP pools, gNMI targets and
  // interface metadata.
  std::shared_ptr<const device::Backends> Backends;
};

// Assembles devices. Its dependencies are only read after construction, so
// New may run in several tasks at once.
class Factory {
 public:
  explicit Factory(FactoryDependencies dependencies);

  // A device built from config (merged settings), not started; its context
  // is a child of ctx. On failure everything started for the device has been
  // told to end and the step's error is returned unchanged. A failed
  // interface-metadata start leaves the device without metadata, logged once
  // per distinct error.
  kit::runtime::Task<kit::errors::Result<std::shared_ptr<Device>>> New(
      kit::runtime::Context ctx, std::shared_ptr<config::Device> config, bool disablePolling,
      bool addedAtRuntime);

 private:
  kit::runtime::Task<std::shared_ptr<MetadataPoller>> StartMetadataOrWarn(
      kit::runtime::Context ctx, const config::Device& config, bool addedAtRuntime,
      const logger::Logger& log);

  const FactoryDependencies deps_;
  std::mutex metadata_failures_mutex_;
  std::set<std::string> metadata_failures_;
};

}  // namespace zendor::device
