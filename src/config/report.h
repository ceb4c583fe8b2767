#pragma once

#include <memory>
#include <string>
#include <vector>

#include "config/combine_index.h"
#include "config/field.h"
#include "config/interval.h"
#include "config/keyed_list.h"
#include "config/script_checker.h"
#include "config/yaml_node.h"
#include "kit/errors/error.h"

namespace zendor::config {

// A report's Starlark script, written inline or kept in a file of the same
// tree.
struct Script {
  // "starlark" once decoded.
  std::string Type;
  std::string Code;
  // For an external script: its path relative to the document's directory.
  // The scanner reads the file into Code.
  std::string File;
};

// A report: fields, combine indexes, includes, a script, an interval and the
// names of the sources it reads by name.
struct Report {
  std::string Name;
  List<Field> Fields;
  List<CombineIndex> Combine;
  std::vector<std::string> Include;
  std::shared_ptr<const config::Script> Script;
  config::Interval Interval;
  std::vector<std::string> Sources;
  // The document the report came from.
  std::string Origin;
};

// A scalar tagged !starlark (its code, syntax-checked: "script syntax error:
// <error>") or a mapping tagged !external with `type` "starlark" and `file`.
// Positioned errors: "invalid script type: <type>", "invalid script node <tag>".
kit::errors::Result<Script> DecodeScript(const YamlNode& node, const ScriptChecker& checker);

// The report's keys; Origin is set by the caller.
kit::errors::Result<Report> DecodeReport(const YamlNode& node, const ScriptChecker& checker);

}  // namespace zendor::config
