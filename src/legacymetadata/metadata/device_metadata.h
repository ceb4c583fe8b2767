#pragma once

#include <optional>

#include "legacymetadata/api/device_data.h"
#include "legacymetadata/zendorlog/logger.h"
#include "lib/kit/errors/error.h"
#include "lib/kit/runtime/task_fwd.h"
#include "snmp/getter.h"

namespace zendor::legacymetadata::metadata {

// The device's system group in one GET (several when the device takes fewer
// OIDs per request). The GET's error is the only error; none when nothing
// usable came back. Values of an unexpected form leave their field empty.
kit::runtime::Task<kit::errors::Result<std::optional<api::DeviceMetricsMetadata>>> GetDeviceMetadata(
    zendorlog::Logger log, snmp::SNMPGetter& server);

}  // namespace zendor::legacymetadata::metadata
