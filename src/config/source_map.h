#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "config/source.h"
#include "kit/errors/error.h"

namespace zendor::config {

// The SNMP sources of the configuration by OID, one map per kind, against
// which report fields are checked.
struct SourceMap {
  std::map<std::string, std::shared_ptr<const Source>> SnmpTables;
  std::map<std::string, std::shared_ptr<const Source>> SnmpGroups;
  std::map<std::string, std::shared_ptr<const Source>> SnmpValues;
  std::vector<kit::errors::Error> Errors;
};

}  // namespace zendor::config
