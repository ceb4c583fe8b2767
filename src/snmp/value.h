#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "lib/kit/errors/error.h"
#include "lib/kit/netaddr/hardware_addr.h"
#include "lib/snmp/types.h"
#include "snmp/oid.h"
#include "scriptvalue/builder.h"

namespace zendor::snmp {

// An unsigned integer of word size (Counter32, Gauge32), apart from the
// fixed 32- and 64-bit kinds.
struct UnsignedWord {
  std::uint64_t Value = 0;
  friend bool operator==(const UnsignedWord&, const UnsignedWord&) = default;
};

// An integer of any size, as optionally signed decimal digits without
// leading zeros.
struct BigInt {
  std::string Decimal = "0";
  friend bool operator==(const BigInt&, const BigInt&) = default;
};

// Bytes that are no text: an Opaque's content other than a float.
struct OpaqueBytes {
  std::string Data;
  friend bool operator==(const OpaqueBytes&, const OpaqueBytes&) = default;
};

// The typed form of a held value; monostate is none.
using TypedValue = std::variant<std::monostate, bool, std::int64_t, UnsignedWord, std::uint32_t,
                                std::uint64_t, double, std::string, OpaqueBytes, OID,
                                kit::netaddr::HardwareAddr, BigInt>;

// The default text form: decimal numbers, text and bytes unchanged, colon
// form for a hardware address, "<nil>" for none.
std::string TypedValueText(const TypedValue& value);

// The name of the held alternative's type ("string", "<nil>", ...).
std::string TypedValueTypeName(const TypedValue& value);

// The typed read of a value of tag type filed under oid, and whether it had
// the representation the tag promises; none when it had not. Tags without a
// kind of their own read integers and decimal text as big integers.
std::pair<TypedValue, bool> TypedRead(std::string_view oid, snmplib::Asn1BER type,
                                      snmplib::VariableValue held);

// The script form of a typed read; not-ok reads, none and hardware addresses
// become None.
void TypedScriptValue(const std::pair<TypedValue, bool>& read,
                      scriptvalue::ScriptValueBuilder& builder);

class Value;
namespace detail {
// "expected <want> got <type> for <oid> (<tag>: <literal>)".
kit::errors::Error WrongAlternative(std::string_view want, const Value& value,
                                    const TypedValue& typed);
}  // namespace detail

// One polled variable and when it was collected. Published values are
// replaced whole, never changed.
class Value {
 public:
  using Clock = std::chrono::system_clock;

  Value() = default;
  Value(snmp::OID oid, snmplib::Variable pdu, Clock::time_point time)
      : Time(time), OID(std::move(oid)), pdu_(std::move(pdu)) {}

  // Refills this value in place, reusing its storage.
  void Assign(std::string_view oid, const snmplib::Variable& pdu, Clock::time_point time) {
    Time = time;
    OID.Assign(oid);
    pdu_ = pdu;
  }

  Clock::time_point Time;
  // The OID its holder files it under, without a leading dot.
  snmp::OID OID;

  // The held value by tag, and whether it had the representation the tag
  // promises.
  std::pair<TypedValue, bool> Get() const { return TypedRead(OID.String(), pdu_.Type, pdu_.Value); }

  // The script form of the typed read.
  void ScriptValue(scriptvalue::ScriptValueBuilder& builder) const {
    TypedScriptValue(Get(), builder);
  }

  // "{ OID: <oid>, Value: <typed value> }\n".
  std::string String() const;

  // The snmprec line of the held binding.
  std::string SnmpSimRecord() const;

 private:
  friend kit::errors::Error detail::WrongAlternative(std::string_view, const Value&,
                                                     const TypedValue&);
  snmplib::Variable pdu_;
};

// One value per binding of a response packet, in order, all collected now and
// filed under the received name; "error packet: <status name>" when the
// packet carries an error status.
kit::errors::Result<std::vector<Value>> Values(const snmplib::Pdu& packet);

namespace detail {
kit::errors::Error NilValue();
}  // namespace detail

// The typed read as the wanted alternative, whatever its ok flag; "nil SNMP
// value" for a missing value. Used for text.
template <class T>
kit::errors::Result<T> Get(const Value* value) {
  if (value == nullptr) return tl::unexpected(detail::NilValue());
  TypedValue typed = value->Get().first;
  if (T* wanted = std::get_if<T>(&typed)) return std::move(*wanted);
  return tl::unexpected(
      detail::WrongAlternative(TypedValueTypeName(TypedValue(T{})), *value, typed));
}

}  // namespace zendor::snmp
