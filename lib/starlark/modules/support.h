// Helpers shared by the standard modules.
#pragma once

#include <string>
#include <string_view>

#include "lib/starlark/objects.h"

namespace starlark::modules {

// A built-in method bound to recv.
Value BoundMethod(std::string name, BuiltinFn fn, const Value& recv);

// The text of a string or bytes argument.
const std::string& TextArg(const Value& v, std::string_view param);

// A Go-style quoted rune ('x', '\'', '\n').
std::string QuoteRune(uint32_t r);

}  // namespace starlark::modules
