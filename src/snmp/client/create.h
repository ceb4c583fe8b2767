#pragma once

#include <memory>
#include <string>

#include "config/device.h"
#include "config/snmp_options.h"
#include "lib/kit/errors/error.h"
#include "lib/kit/runtime/context.h"
#include "lib/kit/runtime/task_fwd.h"
#include "logger/logger.h"
#include "metrics/probe_metrics.h"
#include "snmp/client/creator.h"
#include "snmp/client/pool.h"

namespace zendor::snmp::client {

// The live request pool of a configured device (merged settings), its workers
// connected by creator (which must outlive the pool) and logging through log. options, when given,
// override the device's SNMP settings for this pool only; the device is not changed. Settings
// errors are returned unchanged.
kit::runtime::Task<kit::errors::Result<std::shared_ptr<Pool>>> CreateSNMPClient(
    kit::runtime::Context ctx, const LiveSNMPClientCreator& creator, const config::Device& device,
    const config::SNMPOptions* options, std::shared_ptr<metrics::ProbeMetricsUpdates> metrics,
    std::string overrideRole, logger::Logger log);

}  // namespace zendor::snmp::client
