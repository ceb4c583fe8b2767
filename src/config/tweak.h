#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "config/yaml_node.h"
#include "lib/kit/errors/error.h"

namespace zendor::config {

struct Convert {
  std::string Target;
};

// How a field's values are changed before they are recorded.
struct Tweak {
  // Empty for none, or "enum", "rate", "delta", "convert".
  std::string Kind;
  std::map<int64_t, std::string> Enum;
  config::Convert Convert;
};

// Chosen by the node's tag: !enum (a mapping of integers to texts), !rate and
// !delta (content ignored), !convert (a mapping with `target`). Another tag
// fails with "invalid tweak tag <tag>" and the node's position.
kit::errors::Result<Tweak> DecodeTweak(const YamlNode& node);

}  // namespace zendor::config
