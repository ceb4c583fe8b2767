#pragma once

#include <string_view>

#include "snmp/script_value.h"

namespace zendor::snmp {

// A script value builder that also makes dictionaries: BeginDict, then Key
// and one value per entry, then EndDict.
class ScriptDictBuilder : public ScriptValueBuilder {
 public:
  virtual void BeginDict() = 0;
  virtual void Key(std::string_view key) = 0;
  virtual void EndDict() = 0;
};

}  // namespace zendor::snmp
