#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/kit/errors/error.h"

namespace zendor::legacymetadata::util {

// Route-distinguisher types (RFC 4364), the first two bytes of the 8-byte
// form and the top 16 bits of the 64-bit number.
inline constexpr std::uint16_t EC_TYPE_AS = 0;          // 2-byte AS, 4-byte number
inline constexpr std::uint16_t EC_TYPE_IP = 1;          // IPv4 address, 2-byte number
inline constexpr std::uint16_t EC_TYPE_AS_4_OCTET = 2;  // 4-byte AS, 2-byte number

// An AS number in plain ("65546") or asdot ("1.10") notation; one trailing
// "L" is allowed.
kit::errors::Result<std::uint32_t> ParseASN(std::string_view text);

// "administrator:assigned" as the 64-bit number of its 8-byte form.
kit::errors::Result<std::uint64_t> GetRouteDistVal(std::string_view text);

// The text of an 8-byte route distinguisher; empty for a shorter value or an
// unknown type.
std::string GetRouteDistinguisher(std::string_view bytes);

}  // namespace zendor::legacymetadata::util
