/*
 * Makes one worker's processor. It builds an engine client from the config and awaits its connect;
 * a connect error is returned and nothing is made. On success it wraps the connection in a live
 * getter inside an SNMPClient that shares the given metrics, log and clock.
 */
#include "snmp/client/creator.h"

#include "lib/kit/runtime/task.h"
#include "snmp/client/live_getter.h"
#include "snmp/client/snmp_client.h"

namespace zendor::snmp::client {

kit::runtime::Task<ProcessorResult> LiveSNMPClientCreator::NewClient(
    kit::runtime::Context ctx, const config::snmp_client::Config& config,
    std::shared_ptr<metrics::ProbeMetricsUpdates> metrics, const logger::Logger& log,
    const kit::runtime::Clock& clock) const {
  std::unique_ptr<snmplib::Client> connection = config.MakeSNMPClient(lookups_, ctx, config.Logger);
  auto connect = connection->Connect();
  kit::errors::Error err = co_await std::move(connect);
  if (err) co_return tl::unexpected(err);
  co_return std::make_unique<SNMPClient>(NewLiveSNMPGetter(std::move(connection)),
                                         std::move(metrics), log, clock);
}

}  // namespace zendor::snmp::client
