#pragma once

#include <memory>

#include "device/backends.h"
#include "legacymetadata/adaptor.h"
#include "lib/kit/runtime/blocking_pool.h"

namespace zendor::backends {

// Starts the interface-metadata collector of the device, replaying when
// replay is given, and gives its poller as a device uses it. Its calls to the
// backend run on calls' threads, the device's name is looked up on lookups'.
kit::runtime::Task<kit::errors::Result<std::shared_ptr<device::MetadataPoller>>>
StartLegacyMetadata(kit::runtime::Context ctx, kit::runtime::BlockingPool& calls,
                    kit::runtime::BlockingPool& lookups, const config::Device& device,
                    kit::secret::Secret apiEmail, kit::secret::Secret apiToken,
                    std::shared_ptr<legacymetadata::group_populator::GroupPopulator> populator,
                    legacymetadata::ReplayingGetter replay, bool addedAtRuntime,
                    logger::Logger log);

}  // namespace zendor::backends
