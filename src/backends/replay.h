#pragma once

#include "backends/live.h"
#include "common/simulated_data.h"

namespace zendor::backends {

// Devices answered from recordings, by device name: SNMP pools and interface
// metadata replay the device's SNMP records, gNMI targets its recorded
// subscriptions. A device without records of a protocol uses the network
// for it; one whose SNMP recording could not be read fails instead.
class ReplayBackends : public device::Backends {
 public:
  // The pools are LiveBackends', for the devices answered by the network.
  ReplayBackends(common::SimulatedData data, kit::runtime::BlockingPool& metadata_calls,
                 kit::runtime::BlockingPool& lookups, kit::runtime::BlockingPool& local_work)
      : data_(std::move(data)),
        metadata_calls_(metadata_calls),
        lookups_(lookups),
        live_(metadata_calls, lookups, local_work) {}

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
  // Fatal when the device has no records at all or its SNMP recording could
  // not be read.
  void NoteAdded(const config::Device& device, bool addedAtRuntime,
                 const logger::Logger& log) const override;

 private:
  // Why the device's SNMP recording could not be read; none when it was.
  kit::errors::Error SnmpError(const config::Device& device) const;
  // The device's SNMP records; null when it has none.
  std::shared_ptr<const common::ParsedOIDs> SnmpRecords(const config::Device& device) const;

  common::SimulatedData data_;
  kit::runtime::BlockingPool& metadata_calls_;
  kit::runtime::BlockingPool& lookups_;
  LiveBackends live_;
};

}  // namespace zendor::backends
