// Argument checking for built-in functions and methods.
#pragma once

#include <initializer_list>
#include <string_view>

#include "lib/starlark/objects.h"

namespace starlark {

struct ParamSpec {
  std::string_view name;  // a trailing '?' marks an optional parameter
  Value* out;
};

// Assigns positional and keyword arguments to params in order; fails on a missing,
// unexpected or repeated argument.
void Unpack(const Args& args, std::initializer_list<ParamSpec> params);

// Accepts positional arguments only, at least min of them.
void UnpackPositional(const Args& args, size_t min, std::initializer_list<Value*> outs);

// Type checks of unpacked parameters.
void RequireIterable(const Value& v, std::string_view param);
const std::string& RequireString(const Value& v, std::string_view param);

}  // namespace starlark
