#pragma once

#include <string>

#include "convert/value.h"
#include "lib/kit/errors/error.h"
#include "lib/kit/netaddr/hardware_addr.h"
#include "lib/kit/netaddr/ip_addr.h"
#include "lib/starlark/value.h"
#include "snmp/value.h"

// Conversions of collector values and script values. None changes its input;
// each failure is an error for the caller to act on. "<type>" in the error
// texts is the kind of the value (TypeName, or the script's type name).
namespace zendor::convert {

// Texts and byte strings give their bytes; a script list gives one byte per
// element, which must be an integer from 0 to 255. Failures: "unsupported
// type: <type>", "list item <i> is not an integer: <type>", "list item <i>
// could not be converted to int64", "list item <i> out of byte range: <n>".
kit::errors::Result<std::string> ToBytes(const Value& value);
kit::errors::Result<std::string> ToBytes(const starlark::Value& value);

// Texts and byte strings as they are; OIDs, hardware and IP addresses, big
// integers and points in time in their text form; any script value as the
// script prints it. Other collector values fail with "unsupported type:
// <type>". With strip, invalid UTF-8 bytes become U+FFFD and every character
// that is neither graphic nor white space is dropped.
kit::errors::Result<std::string> ToString(const Value& value, bool strip);
kit::errors::Result<std::string> ToString(const starlark::Value& value, bool strip);

// The text of the value when it is a hardware address in colon, dash or dot
// notation (6, 8 or 20 octets); otherwise the value's bytes.
kit::errors::Result<kit::netaddr::HardwareAddr> ToHwAddr(const Value& value);
kit::errors::Result<kit::netaddr::HardwareAddr> ToHwAddr(const starlark::Value& value);

// With parse, the value's text parsed as an address; without, its bytes read
// as a binary address of 4 or 16 bytes, or 8 or 20 with a zone index that is
// dropped. Other lengths fail with "unsupported binary IP address length:
// <n> ([b0 b1 ...])".
kit::errors::Result<kit::netaddr::IpAddr> ToIpAddr(const Value& value, bool parse);
kit::errors::Result<kit::netaddr::IpAddr> ToIpAddr(const starlark::Value& value, bool parse);

}  // namespace zendor::convert
