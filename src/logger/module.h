#pragma once

#include <cstdint>
#include <string_view>

#include "lib/kit/errors/error.h"

namespace zendor::logger {

// A logging module; each has its own level in the process-wide module table.
enum class Module : uint8_t { Snmp, Gnmi, Influx };

// Exact spelling only ("snmp", "gnmi", "influx"); otherwise the error
// "invalid module: <text>".
kit::errors::Result<Module> ParseModule(std::string_view text);

// "snmp", "gnmi" or "influx".
std::string_view ModuleName(Module module);

}  // namespace zendor::logger
