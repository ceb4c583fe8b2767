#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "backends/live.h"
#include "backends/replay.h"
#include "common/simulated_data.h"
#include "lib/kit/runtime/io.h"

namespace zendor::backends::testing {

// Replays the recordings given for a device before it is built; a device
// without any is live. With metadata set, every device gets that poller in
// place of interface metadata.
class RecordedBackends : public device::Backends {
 public:
  // Later devices of the name replay data; earlier ones keep theirs.
  void Record(const std::string& name, common::DeviceSimulatedData data);

  // Set before devices are built.
  std::shared_ptr<device::MetadataPoller> metadata;

  kit::runtime::Task<kit::errors::Result<std::shared_ptr<snmp::client::Pool>>> MakeNewClient(
      kit::runtime::Context ctx, const config::Device& device, const config::SNMPOptions* options,
      std::shared_ptr<metrics::ProbeMetricsUpdates> metrics, std::string role,
      logger::Logger log) const override;
  std::unique_ptr<gnmi::StreamingTelemetrySourceFactory> GnmiTargets(
      const config::Device& device, logger::Logger log,
      const kit::runtime::Clock& clock) const override;
  kit::runtime::Task<kit::errors::Result<std::shared_ptr<device::MetadataPoller>>> StartMetadata(
      kit::runtime::Context ctx, const config::Device& device, kit::secret::Secret apiEmail,
      kit::secret::Secret apiToken,
      std::shared_ptr<legacymetadata::group_populator::GroupPopulator> populator,
      bool addedAtRuntime, logger::Logger log) const override;
  void NoteAdded(const config::Device&, bool, const logger::Logger&) const override {}

 private:
  const device::Backends& For(const config::Device& device) const;

  mutable std::mutex mutex_;
  // Never dropped: tasks of the devices built over them may still use them.
  std::map<std::string, std::vector<std::unique_ptr<ReplayBackends>>> replays_;
  LiveBackends live_{kit::runtime::Runtime::Process().Blocking(),
                     kit::runtime::Runtime::Process().Blocking(),
                     kit::runtime::Runtime::Process().Blocking()};
};

}  // namespace zendor::backends::testing
