#pragma once

#include <memory>
#include <string>

#include "common/simulated_data.h"
#include "config/device.h"
#include "config/snmp_options.h"
#include "lib/kit/errors/error.h"
#include "lib/kit/runtime/context.h"
#include "lib/kit/runtime/task.h"
#include "logger/logger.h"
#include "metrics/probe_metrics.h"
#include "snmp/client/pool.h"

namespace zendor::device {

// The SNMP request pool of a configured device. A device with recorded SNMP
// data gets a pool that answers from the records (options are then not
// used); any other a live pool. role names the workers' tasks, the pool's
// default when empty. device and simulatedData are read only until the
// returned task completes.
kit::runtime::Task<kit::errors::Result<std::shared_ptr<snmp::client::Pool>>> MakeNewClient(
    kit::runtime::Context ctx, const config::Device& device, const config::SNMPOptions* options,
    const common::DeviceSimulatedData* simulatedData,
    std::shared_ptr<metrics::ProbeMetricsUpdates> metrics, std::string role, logger::Logger log);

}  // namespace zendor::device
