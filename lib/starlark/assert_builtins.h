// The built-ins that the language's conformance module "assert.star" expects: error,
// catch, matches, module and _freeze. Used by the conformance harness and the runner.
#pragma once

#include <functional>
#include <string>

#include "lib/starlark/value.h"

namespace starlark {

class Thread;

// Receives the messages of error(); it does not stop the script.
using ErrorReporter = std::function<void(Thread&, const std::string& message)>;

StringDict AssertBuiltins(ErrorReporter report);

}  // namespace starlark
