#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/kit/errors/error.h"

namespace zendor::config {

// Checks Starlark source while documents are read. The errors carry the
// interpreter's own position (name, line and column).
class ScriptChecker {
 public:
  virtual ~ScriptChecker() = default;

  // Syntax only: report scripts are resolved later against the names the
  // script engine predeclares.
  virtual kit::errors::Error CheckSyntax(std::string_view name, std::string_view source) const = 0;

  // Syntax and name resolution of a library file, with only the universal
  // built-ins predeclared.
  virtual kit::errors::Error CheckLibrary(std::string_view name, std::string_view source) const = 0;

  // The names a report script's top level binds: the globals among which its
  // report looks for process and execute. Any name it uses counts as defined.
  virtual kit::errors::Result<std::vector<std::string>> Globals(std::string_view name,
                                                                std::string_view source) const = 0;
};

// The interpreter's parser and resolver. Libraries are resolved in the
// dialect report scripts run in.
const ScriptChecker& StarlarkScripts();

}  // namespace zendor::config
