#pragma once

#include <nlohmann/json_fwd.hpp>

#include "lib/kit/errors/error.h"

namespace zendor::config {
struct Settings;
}

namespace zendor::zendor {

// The settings block of a control request's device: "Ping", "Snmp", "Gnmi"
// and "LegacyMetadata", each keyed by field names in any letter case;
// unknown keys are ignored. Durations are whole nanoseconds; versions,
// secrets and intervals read their JSON text; protocols take their name or
// code. A wrong type fails with "json: cannot read <type> into <key path>",
// never with the value, so no secret reaches a message.
kit::errors::Error ReadSettings(const nlohmann::json& value, config::Settings& out);

}  // namespace zendor::zendor
