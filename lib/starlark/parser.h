// Parses Starlark source text into a syntax tree (no name resolution).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "lib/starlark/error.h"
#include "lib/starlark/syntax.h"

namespace starlark {

// Parses a whole file. A syntax error reads "file:line:col: message".
Result<std::unique_ptr<syntax::File>> Parse(std::string_view filename, std::string_view src);

// The text of an operator as error messages show it: "+", "not in", "//=".
std::string OpText(Tok t);

}  // namespace starlark
