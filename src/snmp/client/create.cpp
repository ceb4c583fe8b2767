/*
 * Builds client settings for a device and hands them to NewPool with the real clock. When options
 * are given, they are merged into a copy of the device, so the device itself is left unchanged.
 * Any settings or pool error is returned as the task's error.
 */
#include "snmp/client/create.h"

#include "lib/kit/runtime/task.h"

namespace zendor::snmp::client {

namespace errors = kit::errors;

kit::runtime::Task<errors::Result<std::shared_ptr<Pool>>> CreateSNMPClient(
    kit::runtime::Context ctx, const LiveSNMPClientCreator& creator, const config::Device& device,
    const config::SNMPOptions* options, std::shared_ptr<metrics::ProbeMetricsUpdates> metrics,
    std::string overrideRole, logger::Logger log) {
  errors::Result<config::snmp_client::Config> settings;
  if (options == nullptr) {
    settings = device.SnmpClientConfig();
  } else {
    auto block = config::CloneSnmpSettingsWithSnmpOptions(*device.Config.Snmp, options);
    if (!block) co_return tl::unexpected(block.error());
    // Only name, host and the merged SNMP block are copied; all other device fields keep their
    // defaults in the copy.
    config::Device copy;
    copy.Name = device.Name;
    copy.Host = device.Host;
    copy.Config.Snmp = std::move(*block);
    settings = copy.SnmpClientConfig();
  }
  if (!settings) co_return tl::unexpected(settings.error());
  settings->Logger = std::move(log);
  auto pool = NewPool(std::move(ctx), std::move(*settings), creator, kit::runtime::RealClock(),
                      std::move(metrics), device.Name, std::move(overrideRole));
  auto made = co_await std::move(pool);
  co_return made;
}

}  // namespace zendor::snmp::client
