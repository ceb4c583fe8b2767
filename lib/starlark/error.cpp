/*
 * Renders an Error as text: the message alone without a backtrace, otherwise a traceback listing
 * each frame first.
 */
#include "lib/starlark/error.h"

namespace starlark {

std::string Error::BacktraceText() const {
  if (backtrace_.empty()) return "Error: " + message_;
  std::string out = "Traceback (most recent call last):\n";
  for (const Frame& f : backtrace_) {
    out += "  " + f.location + ": in " + f.function + "\n";
  }
  out += "Error: " + message_;
  return out;
}

}  // namespace starlark
