#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/kit/errors/error.h"

namespace zendor::snmp::snmprec {

// Decimal numbers of snmprec files. Signed and float texts may carry a "+"
// or "-" sign; errors read `parsing "<text>": invalid syntax` or
// `parsing "<text>": value out of range`.
kit::errors::Result<std::int64_t> ParseInt(std::string_view text, int bits);
kit::errors::Result<std::uint64_t> ParseUint(std::string_view text, int bits);
kit::errors::Result<double> ParseFloat(std::string_view text);

// Two hex digits (either case) per byte.
kit::errors::Result<std::string> DecodeHex(std::string_view text);

// Leading and trailing spaces, tabs and line ends removed.
std::string_view TrimSpace(std::string_view text);

}  // namespace zendor::snmp::snmprec
