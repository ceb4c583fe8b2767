// The module values behind the load names; each call makes a new, unfrozen value.
#pragma once

#include <string>

#include "lib/starlark/value.h"

namespace starlark::modules {

Value JsonModule();
Value TimeModule();
Value MathModule();
Value ReModule();
Value Base64Module();
Value HashModule();
Value CsvModule();
Value YamlModule();
Value ZipFileConstructor();
// A module whose every function fails with reason.
Value UnavailableModule(std::string name, std::string reason);

}  // namespace starlark::modules
