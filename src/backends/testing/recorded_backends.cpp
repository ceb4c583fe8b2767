/*
 * Routes each backend call by device name: to the ReplayBackends of the latest recording for that
 * name, or to a live backend when the name was never recorded. StartMetadata hands out the fixed
 * metadata poller instead when one is set. NoteAdded does nothing here, so no fatal log is written
 * for a device without data.
 */
#include "backends/testing/recorded_backends.h"

#include "config/device.h"
#include "gnmi/target.h"
#include "lib/kit/runtime/task.h"

namespace zendor::backends::testing {

namespace runtime = kit::runtime;
namespace errors = kit::errors;

namespace {

// Wraps a ready poller in a finished task, so StartMetadata can return it without calling any
// backend.
runtime::Task<errors::Result<std::shared_ptr<device::MetadataPoller>>> Given(
    std::shared_ptr<device::MetadataPoller> poller) {
  co_return poller;
}

}  // namespace

void RecordedBackends::Record(const std::string& name, common::DeviceSimulatedData data) {
  // Each recording gets its own ReplayBackends over a SimulatedData that holds only this device.
  // All three of its pools are the process blocking pool.
  common::SimulatedData one = common::NewSimulatedData();
  one.Set(name, std::move(data));
  std::lock_guard lock(mutex_);
  // Each recording is appended rather than replacing the previous one, so devices built over an
  // earlier ReplayBackends keep using it.
  replays_[name].push_back(std::make_unique<ReplayBackends>(
      std::move(one), kit::runtime::Runtime::Process().Blocking(),
      kit::runtime::Runtime::Process().Blocking(), kit::runtime::Runtime::Process().Blocking()));
}

const device::Backends& RecordedBackends::For(const config::Device& device) const {
  std::lock_guard lock(mutex_);
  auto found = replays_.find(device.Name);
  if (found == replays_.end()) return live_;
  // back() is the latest recording for the name, and an entry is never empty because Record always
  // pushes one. The reference stays valid after the lock is released, since entries are never
  // removed and a growing vector moves only the unique_ptrs, not what they point to.
  return *found->second.back();
}

runtime::Task<errors::Result<std::shared_ptr<snmp::client::Pool>>> RecordedBackends::MakeNewClient(
    runtime::Context ctx, const config::Device& device, const config::SNMPOptions* options,
    std::shared_ptr<metrics::ProbeMetricsUpdates> metrics, std::string role,
    logger::Logger log) const {
  return For(device).MakeNewClient(std::move(ctx), device, options, std::move(metrics),
                                   std::move(role), std::move(log));
}

std::unique_ptr<gnmi::StreamingTelemetrySourceFactory> RecordedBackends::GnmiTargets(
    const config::Device& device, logger::Logger log, const runtime::Clock& clock) const {
  return For(device).GnmiTargets(device, std::move(log), clock);
}

runtime::Task<errors::Result<std::shared_ptr<device::MetadataPoller>>>
RecordedBackends::StartMetadata(
    runtime::Context ctx, const config::Device& device, kit::secret::Secret apiEmail,
    kit::secret::Secret apiToken,
    std::shared_ptr<legacymetadata::group_populator::GroupPopulator> populator,
    bool addedAtRuntime, logger::Logger log) const {
  // The set poller is shared by every device, and For is skipped, so no recording's metadata is
  // started.
  if (metadata) return Given(metadata);
  return For(device).StartMetadata(std::move(ctx), device, std::move(apiEmail),
                                   std::move(apiToken), std::move(populator), addedAtRuntime,
                                   std::move(log));
}

}  // namespace zendor::backends::testing
