#pragma once

#include <memory>

#include "device/metadata_poller.h"
#include "lib/kit/errors/error.h"
#include "lib/kit/runtime/context.h"
#include "lib/kit/runtime/task_fwd.h"
#include "lib/kit/secret/secret.h"
#include "logger/logger.h"

namespace zendor::common {
struct DeviceSimulatedData;
}
namespace zendor::config {
class Device;
}
namespace zendor::legacymetadata::group_populator {
class GroupPopulator;
}

namespace zendor::device {

// Starts the interface-metadata collector of the device under ctx (its
// getter, upload task and poll loop). device and simulatedData are read only
// until the returned task completes; an error means nothing was started.
kit::runtime::Task<kit::errors::Result<std::shared_ptr<MetadataPoller>>> StartLegacyMetadata(
    kit::runtime::Context ctx, const config::Device& device, kit::secret::Secret apiEmail,
    kit::secret::Secret apiToken,
    std::shared_ptr<legacymetadata::group_populator::GroupPopulator> populator,
    const common::DeviceSimulatedData* simulatedData, bool addedAtRuntime, logger::Logger log);

}  // namespace zendor::device
