#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "config/source.h"
#include "lib/kit/errors/error.h"

namespace zendor::config {

// The SNMP sources of the configuration by OID, one map per kind, against
// which report fields are checked.
struct SourceMap {
  std::map<std::string, std::shared_ptr<const Source>> SnmpTables;
  std::map<std::string, std::shared_ptr<const Source>> SnmpGroups;
  std::map<std::string, std::shared_ptr<const Source>> SnmpValues;
  std::vector<kit::errors::Error> Errors;
};

// The SNMP sources of every group, the last of equal kind and OID winning.
// Errors: a kind other than table, group or scalar; a kind and OID held
// twice; a join group without a refresh count; an SNMP source without a
// positive period.
SourceMap NewSourceMap(const SourceGroups& groups);

}  // namespace zendor::config
