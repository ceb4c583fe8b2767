// The evaluator's internal entry points, shared with the built-ins.
#pragma once

#include <vector>

#include "lib/starlark/objects.h"
#include "lib/starlark/thread.h"

namespace starlark {

// Raised when an evaluation error leaves a Starlark function; carries the backtrace.
struct ScriptError {
  std::string message;
  std::vector<Frame> frames;  // innermost first
};

// Calls any callable value; failures propagate as EvalFail or ScriptError.
Value CallValue(Thread& thread, const Value& fn, const Args& args);

// The universal built-ins, in the order of UniversalNames(true).
const std::vector<Value>& Universe();

}  // namespace starlark
