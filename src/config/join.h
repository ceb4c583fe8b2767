#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/yaml/place.h"
#include "config/yaml/yaml_node.h"
#include "config/yaml_compatible_sync_map.h"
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
  // Never read from a document; set from a report's filtered metrics. An
  // empty list is a filter too: it fixes the table to no rows.
  std::optional<std::vector<std::string>> IndexFilter;
  // Where the join block and its index start in their document.
  config::Place Place;
  config::Place IndexPlace;

  bool InUse() const { return !Index.empty(); }
  // Whether a group holds the column, written as it is there.
  bool Fetches(std::string_view column) const;
  // The groups without a whole-number refresh count, which the join table
  // refuses each time it is built.
  std::vector<std::string> GroupsWithoutRefresh() const;
  // Whether the index can be walked for the rows of table: a column of it
  // (table, 1, the column number), or a column of another table, whose rows
  // may be numbered alike (ifTable's ifIndex for ifXTable). The table OID
  // itself, its entry or a cell under it, gives no rows.
  bool IndexIsColumn(std::string_view table) const;
};

// A mapping {index, group, refresh {index, group}}.
kit::errors::Result<Join> DecodeJoin(const YamlNode& node);

}  // namespace zendor::config
