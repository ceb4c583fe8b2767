#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zendor::legacymetadata::api {

// Addresses and masks are held as their raw network-order bytes in a string:
// 4 bytes for IPv4, 16 for IPv6.

// Dotted IPv4 text gives 4 bytes, IPv6 text (no zone) 16; anything else none.
std::optional<std::string> ParseIP(std::string_view text);

// IPv4 and IPv4-mapped addresses dotted, other 16-byte addresses in RFC 5952
// form; any other length is "?" followed by the bytes in hexadecimal.
std::string IPText(std::string_view bytes);

// bytes_len bytes whose first ones bits are set; ones must not exceed the width.
std::string CIDRMask(int ones, int bytes_len);

// Two lower-case hexadecimal digits per byte.
std::string HexBytes(std::string_view bytes);

}  // namespace zendor::legacymetadata::api
