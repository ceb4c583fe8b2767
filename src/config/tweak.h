#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "config/yaml/yaml_node.h"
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

// The targets of !convert, as the report's converters name them.
const std::set<std::string, std::less<>>& ConvertTargets();

// Chosen by the node's tag: !enum (a mapping of integers to texts), !rate and
// !delta (content ignored), !convert (a mapping with `target`, one of
// ConvertTargets()). Another tag fails with "invalid tweak tag <tag>" and the
// node's position.
kit::errors::Result<Tweak> DecodeTweak(const YamlNode& node);

}  // namespace zendor::config
