#pragma once

#include <cstdint>
#include <string_view>

#include "lib/kit/errors/error.h"

namespace zendor::logger {

// A signed rank: an entry is written when its level is not below the logger's
// own level and not below the global level.
enum class Level : int8_t {
  Trace = -1,
  Debug = 0,
  Info = 1,
  Warn = 2,
  Error = 3,
  Fatal = 4,
  Panic = 5,
  NoLevel = 6,
  Disabled = 7,
};

// Accepts "trace".."panic" and "disabled" in any letter case, the empty text
// (NoLevel), or a decimal rank from -128 to 127. Errors:
// "Unknown Level String: '<text>', defaulting to NoLevel" and
// "Out-Of-Bounds Level: '<number>', defaulting to NoLevel".
kit::errors::Result<Level> ParseLevel(std::string_view text);

// The name written into entries ("trace".."panic", "disabled"); empty for
// NoLevel and for ranks without a name.
std::string_view LevelName(Level level);

}  // namespace zendor::logger
