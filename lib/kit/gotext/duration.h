#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "lib/kit/errors/error.h"

namespace zendor::kit::gotext {

// The text form of a duration: "0s"; below one second in ns, µs or ms with up
// to nine decimals ("7ns", "250µs", "1.5ms"); from one second on hours,
// minutes and seconds, leading zero units left out ("1m0s", "1h0m5s", "2m3.25s").
// Negative values carry a leading "-".
std::string FormatDuration(std::chrono::nanoseconds d);

// Reads a duration text: an optional sign, then one or more decimal numbers
// (fractions allowed), each followed by "ns", "us", "µs", "ms", "s", "m" or "h".
// "0" alone is zero; a bare number, an unknown unit or a value beyond the
// 64-bit nanosecond range is an error.
errors::Result<std::chrono::nanoseconds> ParseDuration(std::string_view text);

}  // namespace zendor::kit::gotext
