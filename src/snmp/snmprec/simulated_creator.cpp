/*
 * Builds SNMP clients for simulated devices. Each NewClient call wraps a new StaticSNMPGetter
 * around the creator's shared records and the given config. All clients of one creator therefore
 * read the same data and advance the same variations. The context argument is not used.
 */
#include "snmp/snmprec/simulated_creator.h"

#include "lib/kit/runtime/task.h"
#include "snmp/client/snmp_client.h"
#include "snmp/snmprec/static_getter.h"

namespace zendor::snmp::snmprec {

kit::runtime::Task<client::ProcessorResult> SimulatedDataClientCreator::NewClient(
    kit::runtime::Context, const config::snmp_client::Config& config,
    std::shared_ptr<metrics::ProbeMetricsUpdates> metrics, const logger::Logger& log,
    const kit::runtime::Clock& clock) const {
  co_return std::make_unique<client::SNMPClient>(NewStaticSNMPGetter(simulated_data_, config),
                                                 std::move(metrics), log, clock);
}

SimulatedDataClientCreator NewSimulatedDataClientCreator(
    std::shared_ptr<const common::ParsedOIDs> simulatedData) {
  return SimulatedDataClientCreator(std::move(simulatedData));
}

}  // namespace zendor::snmp::snmprec
