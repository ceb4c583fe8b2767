#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "lib/kit/gotext/time.h"
#include "lib/kit/netaddr/hardware_addr.h"
#include "lib/kit/netaddr/ip_addr.h"
#include "snmp/value.h"

namespace zendor::convert {

// A byte string, apart from text.
struct Bytes {
  std::string Data;
  friend bool operator==(const Bytes&, const Bytes&) = default;
};

// A signed 64-bit integer, apart from the word-size signed integer that SNMP
// INTEGER values read as; enum lookups treat the two differently.
struct Signed64 {
  std::int64_t Value = 0;
  friend bool operator==(const Signed64&, const Signed64&) = default;
};

// A value a report field reads or a tweak gives: the typed values of SNMP
// variables, plain numbers and booleans, texts, byte strings, IP addresses
// and points in time. monostate is none; std::int64_t is the word-size signed
// integer.
using Value = std::variant<std::monostate, bool, std::int64_t, Signed64, snmp::UnsignedWord,
                           std::uint32_t, std::uint64_t, double, std::string, Bytes, snmp::OID,
                           kit::netaddr::HardwareAddr, snmp::BigInt, kit::netaddr::IpAddr, kit::gotext::Time>;

// The typed read of an SNMP value as a Value of the same kind, except that a
// text which is not valid UTF-8 or holds control characters other than white
// space is a byte string.
Value FromTyped(snmp::TypedValue typed);

// The name of the value's kind, as error texts print it ("string", "uint64").
std::string TypeName(const Value& value);

}  // namespace zendor::convert
