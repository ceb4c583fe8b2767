#pragma once

#include <string_view>

#include "lib/kit/errors/error.h"

namespace zendor::config {

// The strict boolean grammar of switches: 1, t, T, TRUE, true, True and
// 0, f, F, FALSE, false, False. Any other text is a syntax error naming it.
kit::errors::Result<bool> ParseStrictBool(std::string_view text);

}  // namespace zendor::config
