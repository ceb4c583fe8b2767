#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "legacymetadata/api/api_request.h"
#include "legacymetadata/api/device_data.h"
#include "legacymetadata/group_populator/group_populator.h"
#include "legacymetadata/zendorlog/logger.h"
#include "lib/kit/errors/error.h"
#include "lib/kit/runtime/context.h"
#include "lib/kit/runtime/task_fwd.h"

namespace zendor::legacymetadata::api {

// Queues the upload of data, waiting while the queue is full. Gives the
// encoding error, or ctx's error once ctx ends before the queue takes it (the
// upload task no longer drains the queue then; the data is dropped). The
// answer's handler asks populator to repopulate when the backend added or
// removed interfaces.
kit::runtime::Task<kit::errors::Error> SendInterfaceData(
    kit::runtime::Context ctx, std::string dev_type, DeviceData data, APIQueue queue,
    std::shared_ptr<group_populator::GroupPopulator> populator, zendorlog::Logger log,
    std::string log_prefix);

}  // namespace zendor::legacymetadata::api
