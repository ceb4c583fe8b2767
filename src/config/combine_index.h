#pragma once

#include <string>

#include "config/yaml/yaml_node.h"
#include "lib/kit/errors/error.h"

namespace zendor::config {

// One entry of a report's `combine` list: the index column by which rows of
// a table are joined to the report's other tables.
struct CombineIndex {
  // The key of the entry in its list.
  std::string Name;
  std::string Table;
  std::string Index;
};

// A mapping tagged !snmp with `table` (an OID) and `index`. Positioned
// errors: "invalid index node <kind>", "invalid node tag <tag>", "combine
// entry has no index...".
kit::errors::Result<CombineIndex> DecodeCombineIndex(const YamlNode& node);

}  // namespace zendor::config
