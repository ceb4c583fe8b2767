/*
 * Answers each device's SNMP, gNMI and interface-metadata needs from its recorded data, and falls
 * back to LiveBackends separately for each protocol that has no records. SnmpError and SnmpRecords
 * look the device up by name in data_. MakeNewClient and StartMetadata check SnmpError first, so a
 * device whose recording could not be read fails before any pool or collector is made. NoteAdded
 * logs fatally for such devices and for devices with no data at all; for every other device it
 * logs how much was recorded.
 */
#include "backends/replay.h"

#include <fmt/format.h>

#include "backends/metadata_start.h"
#include "config/device.h"
#include "gnmi/simulated_source.h"
#include "lib/kit/runtime/task.h"
#include "snmp/client/pool.h"
#include "snmp/snmprec/simulated_creator.h"
#include "snmp/snmprec/static_getter.h"

namespace zendor::backends {

namespace errors = kit::errors;
namespace runtime = kit::runtime;

// Returns an empty Error both when the device has no data and when its SNMP recording was read, so
// only a failed read counts as an error.
errors::Error ReplayBackends::SnmpError(const config::Device& device) const {
  const common::DeviceSimulatedData* data = data_.Get(device.Name);
  if (data == nullptr || !data->SnmpError) return {};
  return errors::Errorf("could not read the recorded SNMP data: {}", data->SnmpError);
}

std::shared_ptr<const common::ParsedOIDs> ReplayBackends::SnmpRecords(
    const config::Device& device) const {
  const common::DeviceSimulatedData* data = data_.Get(device.Name);
  // Records that exist but are empty count as none, so the device goes to the network instead of
  // replaying nothing.
  if (data == nullptr || data->Snmp->empty()) return nullptr;
  return data->Snmp;
}

runtime::Task<errors::Result<std::shared_ptr<snmp::client::Pool>>> ReplayBackends::MakeNewClient(
    runtime::Context ctx, const config::Device& device, const config::SNMPOptions* options,
    std::shared_ptr<metrics::ProbeMetricsUpdates> metrics, std::string role,
    logger::Logger log) const {
  // The error check comes before the records lookup, so a device whose recording failed never
  // falls back to the network.
  if (auto err = SnmpError(device)) co_return tl::unexpected(err);
  auto records = SnmpRecords(device);
  if (!records) {
    // There are no records, so the live backend builds the pool with the given options.
    auto live = live_.MakeNewClient(std::move(ctx), device, options, std::move(metrics),
                                    std::move(role), std::move(log));
    auto made = co_await std::move(live);
    co_return made;
  }
  // Recordings answer whatever the SNMP options ask for.
  auto settings = device.SnmpClientConfig();
  if (!settings) co_return tl::unexpected(settings.error());
  settings->Logger = std::move(log);
  // The pool uses its creator only while it makes its workers.
  const snmp::snmprec::SimulatedDataClientCreator creator(std::move(records));
  auto pool = snmp::client::NewPool(std::move(ctx), std::move(*settings), creator,
                                    runtime::RealClock(), std::move(metrics), device.Name,
                                    std::move(role));
  auto made = co_await std::move(pool);
  co_return made;
}

std::unique_ptr<gnmi::StreamingTelemetrySourceFactory> ReplayBackends::GnmiTargets(
    const config::Device& device, logger::Logger log, const runtime::Clock& clock) const {
  const common::DeviceSimulatedData* data = data_.Get(device.Name);
  // gNMI falls back independently of SNMP: a device that has SNMP records but no subscriptions
  // still streams live.
  if (data == nullptr || data->Gnmi.empty()) {
    return live_.GnmiTargets(device, std::move(log), clock);
  }
  return std::make_unique<gnmi::SimulatedStreamingTelemetrySourceFactory>(data->Gnmi,
                                                                          std::move(log), clock);
}

runtime::Task<errors::Result<std::shared_ptr<device::MetadataPoller>>>
ReplayBackends::StartMetadata(
    runtime::Context ctx, const config::Device& device, kit::secret::Secret apiEmail,
    kit::secret::Secret apiToken,
    std::shared_ptr<legacymetadata::group_populator::GroupPopulator> populator,
    bool addedAtRuntime, logger::Logger log) const {
  if (auto err = SnmpError(device)) co_return tl::unexpected(err);
  // replay stays empty when there are no records, and the collector then reads from the device
  // itself.
  legacymetadata::ReplayingGetter replay;
  if (auto records = SnmpRecords(device)) {
    // The lambda copies the shared records pointer, so the recording stays alive as long as the
    // getter does, and a getter is built for each client config.
    replay = [records](const config::snmp_client::Config& settings) {
      return snmp::snmprec::NewStaticSNMPGetter(records, settings);
    };
  }
  auto starting = StartLegacyMetadata(
      std::move(ctx), metadata_calls_, lookups_, device, std::move(apiEmail), std::move(apiToken),
      std::move(populator), std::move(replay), addedAtRuntime, std::move(log));
  auto started = co_await std::move(starting);
  co_return started;
}

void ReplayBackends::NoteAdded(const config::Device& device, bool addedAtRuntime,
                               const logger::Logger& log) const {
  if (auto err = SnmpError(device)) {
    log.Fatal("could not read simulated data", err);
    return;
  }
  const common::DeviceSimulatedData* data = data_.Get(device.Name);
  // IsEmpty covers a device that has neither SNMP records nor gNMI subscriptions.
  if (data == nullptr || data->IsEmpty()) {
    log.Fatal("missing simulated data",
              errors::New("device present in config, simulated data is in use, but not "
                          "found for device"));
    return;
  }
  // For example, 9 records and no subscriptions log "AddDevice: 9 SNMP OIDs, no gNMI
  // subscriptions, addedAtRuntime: false".
  const std::string oids = data->Snmp->empty() ? std::string("no SNMP OIDs")
                                               : fmt::format("{} SNMP OIDs", data->Snmp->size());
  const std::string subscriptions =
      data->Gnmi.empty() ? std::string("no gNMI subscriptions")
                         : fmt::format("{} gNMI subscriptions", data->Gnmi.size());
  log.Infof("AddDevice: {}, {}, addedAtRuntime: {}", oids, subscriptions, addedAtRuntime);
}

}  // namespace zendor::backends
