// Binds every identifier of a parsed file to its scope and checks the static rules of the
// language and of the chosen dialect.
#pragma once

#include <functional>
#include <string_view>

#include "lib/starlark/error.h"
#include "lib/starlark/syntax.h"

namespace starlark {

// Dialect options; the defaults are the core language.
struct FileOptions {
  bool set = false;                  // the set built-in
  bool while_loops = false;          // while statements
  bool top_level_control = false;    // if, for and while outside functions
  bool global_reassign = false;      // rebinding globals (and legacy use-before-def checks)
  bool recursion = false;            // functions may call themselves
  bool load_binds_globally = false;  // load makes globals instead of file-local names
};

// Resolves f in place. Errors (possibly several) read "file:line:col: message", one per
// line of the returned error's message.
Result<void> Resolve(syntax::File& f, const std::function<bool(std::string_view)>& is_predeclared,
                     const FileOptions& opts);

// The universal built-ins, in the order of their kUniversal indexes.
const std::vector<std::string>& UniversalNames(bool with_set);

}  // namespace starlark
