#pragma once

#include "device/backends.h"
#include "lib/kit/runtime/blocking_pool.h"
#include "snmp/client/creator.h"

namespace zendor::backends {

// Devices answered by the network: live SNMP pools and gNMI connections, and
// interface metadata read from the device itself.
class LiveBackends : public device::Backends {
 public:
  // Interface-metadata calls run on metadata_calls' threads, devices' names
  // are looked up on lookups' and gNMI dials are watched on local_work's; the
  // pools must outlive every call.
  LiveBackends(kit::runtime::BlockingPool& metadata_calls, kit::runtime::BlockingPool& lookups,
               kit::runtime::BlockingPool& local_work)
      : metadata_calls_(metadata_calls),
        lookups_(lookups),
        local_work_(local_work),
        snmp_(lookups) {}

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
  void NoteAdded(const config::Device& device, bool addedAtRuntime,
                 const logger::Logger& log) const override;

 private:
  kit::runtime::BlockingPool& metadata_calls_;
  kit::runtime::BlockingPool& lookups_;
  kit::runtime::BlockingPool& local_work_;
  snmp::client::LiveSNMPClientCreator snmp_;
};

}  // namespace zendor::backends
