#pragma once

#include <string>
#include <string_view>

#include "config/yaml/yaml_node.h"

namespace zendor::config {

// Where something was written in its document, counted from 1; 0 for what
// was made in code.
struct Place {
  int Line = 0;
  int Column = 0;

  bool operator==(const Place&) const = default;
};

// Where a node starts.
Place PlaceOf(const YamlNode& node);

// "line:column".
std::string LineColumn(Place place);

// "origin:line:column": the place in the document read from origin.
std::string WrittenAt(std::string_view origin, Place place);

}  // namespace zendor::config
