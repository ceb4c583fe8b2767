#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "legacymetadata/group_populator/group_populator.h"
#include "legacymetadata/metadata/poller.h"
#include "lib/kit/errors/error.h"
#include "lib/kit/runtime/blocking_pool.h"
#include "lib/kit/runtime/context.h"
#include "lib/kit/runtime/task_fwd.h"
#include "lib/kit/secret/secret.h"
#include "logger/logger.h"

namespace zendor::config {
struct Device;
struct LegacyMetadata;
}  // namespace zendor::config
namespace zendor::snmp {
class SNMPGetter;
}
namespace zendor::config::snmp_client {
struct Config;
}

// The interface-metadata collector of one device.
namespace zendor::legacymetadata {

// A getter that answers from recordings instead of the device, over the
// device's SNMP client settings.
using ReplayingGetter =
    std::function<std::unique_ptr<snmp::SNMPGetter>(const config::snmp_client::Config&)>;

// Starts the collector of a device that has the legacy_metadata feature: its
// own SNMP getter (replaying when replay is given, else connected to the
// device), its upload task and its poll loop, all ending with ctx (the
// device's context). The device's name is looked up on lookups. Returns the
// poller, for poll-now requests. An error
// means nothing was started. cfg needs merged settings.
kit::runtime::Task<kit::errors::Result<std::shared_ptr<metadata::Poller>>> Start(
    kit::runtime::Context ctx, kit::runtime::BlockingPool& calls,
    kit::runtime::BlockingPool& lookups, const config::Device& cfg, std::string api_email,
    kit::secret::Secret api_token, std::shared_ptr<group_populator::GroupPopulator> group_populator,
    ReplayingGetter replay, bool added_at_runtime, logger::Logger device_log);

// polling-interval when positive; otherwise 6 hours for a standalone device,
// else 3 hours.
std::chrono::nanoseconds PollInterval(const config::LegacyMetadata& settings);

}  // namespace zendor::legacymetadata
