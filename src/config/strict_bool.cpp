#include "config/strict_bool.h"

namespace zendor::config {

kit::errors::Result<bool> ParseStrictBool(std::string_view text) {
  if (text == "1" || text == "t" || text == "T" || text == "TRUE" || text == "true" ||
      text == "True") {
    return true;
  }
  if (text == "0" || text == "f" || text == "F" || text == "FALSE" || text == "false" ||
      text == "False") {
    return false;
  }
  return tl::unexpected(kit::errors::Errorf("parsing \"{}\": invalid boolean syntax", text));
}

}  // namespace zendor::config
