/*
 * Turns the first variable of a GET reply into a device timestamp: ExtractSysUpTimeFromPacket
 * removes it from the packet, DeviceTimeOf accepts it only under the dotted sysUpTime.0 name, and
 * TimestampFromSysUpTime reads its ticks as hundredths of a second past the epoch.
 */
#include "snmp/client/sys_uptime.h"

#include <cstdint>

namespace zendor::snmp::client {

std::optional<std::chrono::system_clock::time_point> TimestampFromSysUpTime(
    const snmplib::Variable& pdu) {
  std::uint32_t ticks = 0;
  if (const auto* u32 = std::get_if<std::uint32_t>(&pdu.Value)) {
    ticks = *u32;
  } else if (const auto* i64 = std::get_if<std::int64_t>(&pdu.Value)) {
    // Wider integers keep only their low 32 bits, so 4294967396 reads as 100 ticks.
    ticks = static_cast<std::uint32_t>(*i64);
  } else if (const auto* u64 = std::get_if<std::uint64_t>(&pdu.Value)) {
    ticks = static_cast<std::uint32_t>(*u64);
  } else {
    return std::nullopt;
  }
  // Zero ticks gives no time rather than the epoch itself.
  if (ticks == 0) return std::nullopt;
  return std::chrono::system_clock::time_point(std::chrono::milliseconds(10) * ticks);
}

std::optional<std::chrono::system_clock::time_point> DeviceTimeOf(const snmplib::Variable& first) {
  static const std::string dotted = std::string(".") + kSysUpTimeOID;
  if (first.Name != dotted) return std::nullopt;
  return TimestampFromSysUpTime(first);
}

kit::errors::Result<std::optional<std::chrono::system_clock::time_point>>
ExtractSysUpTimeFromPacket(snmplib::Pdu& packet) {
  if (packet.Variables.empty()) {
    return tl::unexpected(kit::errors::New("cannot extract sysUpTime from empty packet"));
  }
  // The variable leaves the packet whatever its name, so callers see only the other objects.
  snmplib::Variable first = std::move(packet.Variables.front());
  packet.Variables.erase(packet.Variables.begin());
  return DeviceTimeOf(first);
}

}  // namespace zendor::snmp::client
