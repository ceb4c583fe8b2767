/*
 * Compares the text exactly against the two accepted spellings; there is no trimming or case
 * folding, so " true" or "yes" give nullopt.
 */
#include "lib/kit/gotext/bool.h"

namespace zendor::kit::gotext {

std::optional<bool> ParseBool(std::string_view text) {
  for (std::string_view yes : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (text == yes) return true;
  }
  for (std::string_view no : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (text == no) return false;
  }
  return std::nullopt;
}

}  // namespace zendor::kit::gotext
