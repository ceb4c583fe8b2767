#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zendor::convert {

// The octets of a hardware address written as 6, 8 or 20 pairs of hex digits
// all separated by ":" or all by "-", or as groups of four hex digits
// separated by "."; none for any other text.
std::optional<std::string> ParseMacNotation(std::string_view text);

}  // namespace zendor::convert
