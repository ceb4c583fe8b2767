#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "lib/snmp/types.h"

namespace zendor::snmp {

// What a getter's requests follow; a change applies to every later request.
struct GetterSettings {
  snmplib::Version Version = snmplib::Version::V2c;
  std::string Community;
  std::string ContextName;
  int MaxOIDs = 0;
  std::uint32_t MaxRepetitions = 0;
  int Retries = 0;
  std::chrono::nanoseconds Timeout{};
};

}  // namespace zendor::snmp
