#pragma once

#include <string>
#include <string_view>

namespace zendor::kit::metrics {

// The snake-case form of a member or type name: "DeviceCount" gives
// "device_count", "AvailableSNMPCount" "available_snmp_count", "Rtt_ms"
// "rtt_ms". Surrounding white space is trimmed; an acronym stays one word;
// " ", "-", "." and "_" become "_".
std::string ToSnakeCase(std::string_view text);

}  // namespace zendor::kit::metrics
