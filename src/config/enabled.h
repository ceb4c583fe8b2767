#pragma once

#include "config/yaml_node.h"
#include "lib/kit/errors/error.h"

namespace zendor::config {

// A tri-state switch. Its false is a value of its own, so that an upper
// settings layer can switch off what a lower layer turned on.
enum class Enabled : int { Unset = 0, True = 1, False = 2 };

// A scalar in the strict boolean grammar; another node kind fails with
// "invalid enabled: <kind>".
kit::errors::Result<Enabled> DecodeEnabled(const YamlNode& node);

// true, false, or null when unset, so that the value reads back the same.
YamlNodePtr EncodeEnabled(Enabled value);

}  // namespace zendor::config
