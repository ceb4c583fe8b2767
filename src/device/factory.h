#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "common/simulated_data.h"
#include "config/source_registry.h"
#include "device/metadata_poller.h"
#include "lib/kit/errors/error.h"
#include "lib/kit/runtime/context.h"
#include "lib/kit/runtime/task_fwd.h"
#include "lib/kit/secret/secret.h"
#include "logger/logger.h"

namespace zendor::config {
class Device;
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

// Starts the interface-metadata tasks of one device under ctx and gives its
// poller: (ctx, device, API e-mail, API token, group populator, recorded data
// or none, added-at-run-time flag, device logger).
using MetadataStart = std::function<kit::runtime::Task<
    kit::errors::Result<std::shared_ptr<MetadataPoller>>>(
    kit::runtime::Context, const config::Device&, kit::secret::Secret, kit::secret::Secret,
    std::shared_ptr<legacymetadata::group_populator::GroupPopulator>,
    const common::DeviceSimulatedData*, bool, logger::Logger)>;

// Assembles devices. Filled once by the registry; its members are only read
// afterwards, so New may run in several tasks at once. Pointed-to members
// must outlive every device made.
class Factory {
 public:
  Factory();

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
  // StartLegacyMetadata unless replaced; none: devices are built without
  // interface metadata.
  MetadataStart StartMetadata;

  // A device built from config (merged settings), not started; its context
  // is a child of ctx. simulatedData (none: a live device) must outlive the
  // device. On failure everything started for the device has been told to
  // end and the step's error is returned unchanged. A failed interface-
  // metadata start leaves the device without metadata, logged once per
  // distinct error.
  kit::runtime::Task<kit::errors::Result<std::shared_ptr<Device>>> New(
      kit::runtime::Context ctx, std::shared_ptr<config::Device> config,
      const common::DeviceSimulatedData* simulatedData, bool disablePolling,
      bool addedAtRuntime);

 private:
  kit::runtime::Task<std::shared_ptr<MetadataPoller>> StartMetadataOrWarn(
      kit::runtime::Context ctx, const config::Device& config,
      const common::DeviceSimulatedData* simulatedData, bool addedAtRuntime,
      const logger::Logger& log);

  std::mutex metadataFailuresMutex_;
  std::set<std::string> metadataFailures_;
};

}  // namespace zendor::device
