#pragma once

#include <memory>
#include <string>

#include "lib/kit/errors/error.h"
#include "lib/kit/runtime/context.h"
#include "lib/kit/runtime/task_fwd.h"
#include "lib/kit/secret/secret.h"
#include "logger/logger.h"

namespace zendor::config {
struct Device;
struct SNMPOptions;
}  // namespace zendor::config
namespace zendor::gnmi {
class StreamingTelemetrySourceFactory;
}
namespace zendor::kit::runtime {
class Clock;
}
namespace zendor::legacymetadata::group_populator {
class GroupPopulator;
}
namespace zendor::metrics {
class ProbeMetricsUpdates;
}
namespace zendor::snmp::client {
class Pool;
}

namespace zendor::device {

class MetadataPoller;

// What devices are answered from: the network, or recordings that replay
// it. Start-up chooses one for the process; every device of the registry
// shares it, so it must outlive them.
class Backends {
 public:
  virtual ~Backends() = default;

  // The SNMP request pool of a configured device. role names the workers'
  // tasks, the pool's default when empty. device and options are read only
  // until the returned task completes.
  virtual kit::runtime::Task<kit::errors::Result<std::shared_ptr<snmp::client::Pool>>>
  MakeNewClient(kit::runtime::Context ctx, const config::Device& device,
                const config::SNMPOptions* options,
                std::shared_ptr<metrics::ProbeMetricsUpdates> metrics, std::string role,
                logger::Logger log) const = 0;

  // The maker of the device's gNMI targets; clock runs their timers and must
  // outlive the maker and its targets.
  virtual std::unique_ptr<gnmi::StreamingTelemetrySourceFactory> GnmiTargets(
      const config::Device& device, logger::Logger log,
      const kit::runtime::Clock& clock) const = 0;

  // Starts the interface-metadata collector of the device under ctx (its
  // getter, upload task and poll loop). device is read only until the
  // returned task completes; an error means nothing was started.
  virtual kit::runtime::Task<kit::errors::Result<std::shared_ptr<MetadataPoller>>> StartMetadata(
      kit::runtime::Context ctx, const config::Device& device, kit::secret::Secret apiEmail,
      kit::secret::Secret apiToken,
      std::shared_ptr<legacymetadata::group_populator::GroupPopulator> populator,
      bool addedAtRuntime, logger::Logger log) const = 0;

  // Logs, as the registry takes a device, what it will be answered from;
  // ends the process when recordings are in use and the device has none.
  virtual void NoteAdded(const config::Device& device, bool addedAtRuntime,
                         const logger::Logger& log) const = 0;
};

}  // namespace zendor::device
