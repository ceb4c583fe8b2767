#pragma once

#include <optional>
#include <string_view>

namespace zendor::kit::gotext {

// Go's boolean text: 1, t, T, TRUE, true, True and 0, f, F, FALSE, false,
// False; anything else is no boolean.
std::optional<bool> ParseBool(std::string_view text);

}  // namespace zendor::kit::gotext
