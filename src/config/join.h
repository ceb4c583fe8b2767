#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "config/yaml_compatible_sync_map.h"
#include "config/yaml_node.h"
#include "lib/kit/errors/error.h"

namespace zendor::config {

struct Refresh {
  // The refresh count of the index column.
  int64_t Index = 0;
  // Join group name to refresh count. Shared by every copy and updated while
  // devices run.
  std::shared_ptr<YamlCompatibleSyncMap> Group = std::make_shared<YamlCompatibleSyncMap>();
};

// The join block of an SNMP table source.
struct Join {
  // The OID of the column walked to learn the joined table's rows.
  std::string Index;
  // Join group name to the column OIDs, taken as written.
  std::map<std::string, std::vector<std::string>> Group;
  config::Refresh Refresh;
  // Never read from a document; set from a report's filtered metrics.
  std::vector<std::string> IndexFilter;

  bool InUse() const { return !Index.empty(); }
};

// A mapping {index, group, refresh {index, group}}.
kit::errors::Result<Join> DecodeJoin(const YamlNode& node);

}  // namespace zendor::config
