#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "lib/kit/errors/error.h"

namespace zendor::config {
struct Device;
}

// The JSON form of control requests: keys are field names, matched in any
// letter case; unknown keys are ignored.
namespace zendor::zendor {

// The member whose key matches name in any letter case, or null.
const nlohmann::json* Member(const nlohmann::json& object, std::string_view name);

// A text member; absent or null leaves out unchanged.
kit::errors::Error ReadText(const nlohmann::json& object, std::string_view name, std::string& out);

// A configuration device: its identity, its settings block ("Config"),
// "Configured" and its Override block (durations in whole nanoseconds,
// intervals as duration texts). A wrong type names the key, never the value.
kit::errors::Result<std::shared_ptr<config::Device>> ReadDevice(const nlohmann::json& value);

}  // namespace zendor::zendor
