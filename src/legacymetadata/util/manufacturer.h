#pragma once

#include <string>

#include "legacymetadata/zendorlog/logger.h"
#include "lib/kit/runtime/task_fwd.h"
#include "snmp/getter.h"

namespace zendor::legacymetadata::util {

inline constexpr const char* SNMP_DEVICE_MANUFACTURER_OID = "1.3.6.1.2.1.1.1";

// The device's sysDescr cleaned for the backend: Base64 decoded when it is
// Base64, line feeds as "/", carriage returns dropped, trimmed, at most 128
// characters, escaped to printable ASCII. Empty when it cannot be read.
kit::runtime::Task<std::string> GetDeviceManufacturer(snmp::SNMPGetter& walker, zendorlog::Logger log);

// The text part of GetDeviceManufacturer, from the raw sysDescr bytes.
std::string CleanManufacturer(std::string_view sys_descr);

}  // namespace zendor::legacymetadata::util
