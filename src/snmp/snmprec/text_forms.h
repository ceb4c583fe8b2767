#pragma once

#include <string>
#include <string_view>

#include "lib/kit/errors/error.h"

namespace zendor::snmp::snmprec {

// The bytes of a value field written with the "e" encoding: Python's
// backslash escapes \\ \' \" \a \b \f \n \r \t \v and \xHH; every other
// character is its own byte. An unknown escape fails with "unknown escape
// character <quoted>"; a bad hex digit with "invalid hex byte <quoted>".
kit::errors::Result<std::string> DecodeEscaped(std::string_view text);

// The four bytes of an IpAddress written as plain text: four characters are
// the bytes themselves, anything else is read as dotted decimal (leading
// zeros allowed). Anything else fails with "bad IP address syntax".
kit::errors::Result<std::string> PlainIPv4Bytes(std::string_view text);

}  // namespace zendor::snmp::snmprec
