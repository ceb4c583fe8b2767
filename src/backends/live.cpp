/*
 * Supplies the live implementations of four device backend hooks: SNMP client creation, gNMI
 * streaming source factories, legacy metadata polling, and a log note for an added device. The
 * first three forward to the real subsystems, using dependencies held by the object, and pass
 * their results through unchanged.
 */
#include "backends/live.h"

#include "backends/metadata_start.h"
#include "config/device.h"
#include "gnmi/gnmi_source.h"
#include "lib/kit/runtime/task.h"
#include "snmp/client/create.h"

namespace zendor::backends {

namespace errors = kit::errors;
namespace runtime = kit::runtime;

runtime::Task<errors::Result<std::shared_ptr<snmp::client::Pool>>> LiveBackends::MakeNewClient(
    runtime::Context ctx, const config::Device& device, const config::SNMPOptions* options,
    std::shared_ptr<metrics::ProbeMetricsUpdates> metrics, std::string role,
    logger::Logger log) const {
  // The task is created with the shared snmp_ resources and then awaited; an error result is
  // returned as is.
  auto live = snmp::client::CreateSNMPClient(std::move(ctx), snmp_, device, options,
                                             std::move(metrics), std::move(role), std::move(log));
  auto made = co_await std::move(live);
  co_return made;
}

std::unique_ptr<gnmi::StreamingTelemetrySourceFactory> LiveBackends::GnmiTargets(
    const config::Device&, logger::Logger, const runtime::Clock& clock) const {
  // The device and logger are ignored; each call builds a new factory over local_work_ and the
  // given clock.
  return std::make_unique<gnmi::GnmiStreamingTelemetrySourceFactory>(local_work_, clock);
}

runtime::Task<errors::Result<std::shared_ptr<device::MetadataPoller>>> LiveBackends::StartMetadata(
    runtime::Context ctx, const config::Device& device, kit::secret::Secret apiEmail,
    kit::secret::Secret apiToken,
    std::shared_ptr<legacymetadata::group_populator::GroupPopulator> populator,
    bool addedAtRuntime, logger::Logger log) const {
  // Null fills the argument between the populator and addedAtRuntime.
  auto starting = StartLegacyMetadata(
      std::move(ctx), metadata_calls_, lookups_, device, std::move(apiEmail), std::move(apiToken),
      std::move(populator), nullptr, addedAtRuntime, std::move(log));
  auto started = co_await std::move(starting);
  co_return started;
}

void LiveBackends::NoteAdded(const config::Device& device, bool, const logger::Logger& log) const {
  log.Infof("AddDevice: no simulated data for device {}", device.Name);
}

}  // namespace zendor::backends
