#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "influx/point.h"
#include "lib/kit/errors/error.h"

namespace zendor::influx {

// Appends point as one line of line protocol with a nanosecond timestamp,
// ending in a line feed. Fields holding a NaN or an infinity cannot be written
// and are left out; *dropped_fields counts them. A point that cannot be
// encoded (no measurement, an empty key or tag value, no field left) gives an
// error and leaves out unchanged.
kit::errors::Error AppendLine(std::string& out, const Point& point, std::size_t* dropped_fields);

// Appends text as line protocol writes a measurement (equals false) or a key
// or tag value (equals true): commas, blanks and, with equals, equal signs
// backslashed; \n, \r, \t and \f for those characters; "\xHH" for every other
// control character and every byte that is not part of valid UTF-8.
void AppendEscaped(std::string& out, std::string_view text, bool equals);

// Appends text as a string field value: in double quotes, with double quotes
// and backslashes backslashed and the other bytes as AppendEscaped writes them.
void AppendQuoted(std::string& out, std::string_view text);

}  // namespace zendor::influx
