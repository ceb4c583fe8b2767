// Method tables of the built-in types, sorted by name.
#pragma once

#include <vector>

#include "lib/starlark/objects.h"

namespace starlark {

struct MethodEntry {
  const char* name;
  BuiltinFn fn;
};

const std::vector<MethodEntry>& ListMethods();
const std::vector<MethodEntry>& DictMethods();
const std::vector<MethodEntry>& SetMethods();
const std::vector<MethodEntry>& StringMethods();
const std::vector<MethodEntry>& BytesMethods();

}  // namespace starlark
