#pragma once

#include <string_view>

#include "lib/kit/errors/error.h"

namespace zendor::capability {

// The host agent's log-level change: parses level as the logger reads level
// names (any letter case, empty, or a rank from -128 to 127), replaces the
// process-wide level and confirms at the new level (debug, info, warn, or
// error with "no error"; nothing for other levels). A text that is no level
// is logged and given back, and the level stays.
kit::errors::Error SetLogLevel(std::string_view level);

}  // namespace zendor::capability
