#pragma once

#include <functional>
#include <map>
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

// Table OID to the index name under which a report's rows of that table pair
// with those of its other tables.
using IndexNames = std::map<std::string, std::string, std::less<>>;

// A mapping tagged !snmp with `table` (an OID) and `index`. Positioned
// errors: "invalid index node <kind>", "invalid node tag <tag>", "combine
// entry has no index...".
kit::errors::Result<CombineIndex> DecodeCombineIndex(const YamlNode& node);

}  // namespace zendor::config
