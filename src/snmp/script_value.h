#pragma once

#include <cstdint>
#include <string_view>

#include "snmp/oid.h"

namespace zendor::snmp {

// Receives the script form of one SNMP value; the script engine implements it
// so that this package stays free of the interpreter. Exactly one method is
// called per conversion.
class ScriptValueBuilder {
 public:
  virtual ~ScriptValueBuilder() = default;

  virtual void None() = 0;
  virtual void Bool(bool value) = 0;
  virtual void Int(std::int64_t value) = 0;
  virtual void Uint(std::uint64_t value) = 0;
  // An integer of any size as optionally signed decimal digits.
  virtual void BigInt(std::string_view decimal) = 0;
  virtual void String(std::string_view value) = 0;
  virtual void Oid(const OID& value) = 0;
};

}  // namespace zendor::snmp
