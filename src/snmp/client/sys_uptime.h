#pragma once

#include <chrono>
#include <optional>

#include "lib/kit/errors/error.h"
#include "lib/snmp/types.h"

namespace zendor::snmp::client {

// The name every GET asks for first.
inline constexpr const char* kSysUpTimeOID = "1.3.6.1.2.1.1.3.0";

// The device's uptime as a point on its own monotonic clock. The time type
// cannot reach year 1, so the clock starts at the Unix epoch.
std::optional<std::chrono::system_clock::time_point> TimestampFromSysUpTime(
    const snmplib::Variable& pdu);

// The device time when first is ".1.3.6.1.2.1.1.3.0" with a usable uptime.
std::optional<std::chrono::system_clock::time_point> DeviceTimeOf(const snmplib::Variable& first);

// Takes the first variable off packet; the device time when it is
// ".1.3.6.1.2.1.1.3.0" with a usable uptime.
kit::errors::Result<std::optional<std::chrono::system_clock::time_point>>
ExtractSysUpTimeFromPacket(snmplib::Pdu& packet);

}  // namespace zendor::snmp::client
