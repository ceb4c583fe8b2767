/*
 * Wraps the shared boolean parser so that any text it refuses becomes an error quoting that text.
 */
#include "config/strict_bool.h"

#include "lib/kit/gotext/bool.h"

namespace zendor::config {

kit::errors::Result<bool> ParseStrictBool(std::string_view text) {
  if (std::optional<bool> value = kit::gotext::ParseBool(text)) return *value;
  return tl::unexpected(kit::errors::Errorf("parsing \"{}\": invalid boolean syntax", text));
}

}  // namespace zendor::config
