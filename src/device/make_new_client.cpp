/*
 * Builds a device's SNMP request pool. The pool is either a live client made with the given
 * options, or a pool whose workers answer from the device's recorded SNMP data. Any error from the
 * chosen path is returned as it stands.
 */
#include "device/make_new_client.h"

#include "snmp/client/create.h"
#include "snmp/snmprec/simulated_creator.h"

namespace zendor::device {

namespace errors = kit::errors;

kit::runtime::Task<errors::Result<std::shared_ptr<snmp::client::Pool>>> MakeNewClient(
    kit::runtime::Context ctx, const config::Device& device, const config::SNMPOptions* options,
    const common::DeviceSimulatedData* simulatedData,
    std::shared_ptr<metrics::ProbeMetricsUpdates> metrics, std::string role, logger::Logger log) {
  // A null pointer or an empty record set both mean there is no recorded data, so the live client
  // is made; only on this path are the options read.
  if (simulatedData == nullptr || simulatedData->Snmp->empty()) {
    auto live = snmp::client::CreateSNMPClient(std::move(ctx), device, options, std::move(metrics),
                                               std::move(role), std::move(log));
    auto made = co_await std::move(live);
    co_return made;
  }
  auto settings = device.SnmpClientConfig();
  // If the device's client settings cannot be built, that error is returned unchanged and no pool
  // is made.
  if (!settings) co_return tl::unexpected(settings.error());
  settings->Logger = std::move(log);
  // The pool uses its creator only while it makes its workers.
  const snmp::snmprec::SimulatedDataClientCreator creator(simulatedData->Snmp);
  auto pool = snmp::client::NewPool(std::move(ctx), std::move(*settings), creator,
                                    kit::runtime::RealClock(), std::move(metrics), device.Name,
                                    std::move(role));
  // The creator is a local, so it must not be needed after this await. The comment above holds
  // that the pool uses it only while making its workers.
  auto made = co_await std::move(pool);
  co_return made;
}

}  // namespace zendor::device
