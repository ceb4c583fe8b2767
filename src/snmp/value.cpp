/*
 * Turns a received SNMP binding into a typed read, and builds on that read its text form, type
 * name, script value and error messages. TypedRead is the centre: the binding's tag decides which
 * held alternative is expected, and a held value of any other kind reads as none with a false flag
 * instead of being converted. Value::Get passes in the OID its holder files the value under, and
 * that OID decides whether octets become a hardware address. Values wraps each binding of a
 * response in a Value with one shared timestamp.
 */
#include "snmp/value.h"

#include <optional>

#include <fmt/format.h>

#include "lib/kit/gotext/float.h"
#include "lib/kit/gotext/quote.h"
#include "snmp/snmprec_record.h"
#include "snmp/tag_name.h"

namespace zendor::snmp {

namespace errors = kit::errors;
using snmplib::Asn1BER;

namespace {

// ifPhysAddress, whose bytes are a hardware address rather than text.
constexpr std::string_view kPhysAddressColumn = "1.3.6.1.2.1.2.2.1.6";

// A held value the tag does not promise reads as none, never as the zero,
// false or empty text of the promised kind.
std::pair<TypedValue, bool> Unread() { return {std::monostate(), false}; }

// TypedRead takes held by value, so moving the matching alternative out empties only that copy.
template <class T>
std::pair<TypedValue, bool> Held(snmplib::VariableValue& held) {
  if (T* value = std::get_if<T>(&held)) return {std::move(*value), true};
  return Unread();
}

// Optionally signed decimal digits, normalised; none when the text is not one.
std::optional<BigInt> ParseBigInt(std::string_view text) {
  // For example, "+007" drops the sign, checks the digits "007" and trims them to "7"; a lone sign
  // or any non-digit gives none.
  bool negative = false;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  while (text.size() > 1 && text[0] == '0') text.remove_prefix(1);
  // "-000" trims to "0" and returns the default BigInt, so zero never carries a sign.
  if (text == "0") return BigInt{};
  return BigInt{(negative ? "-" : "") + std::string(text)};
}

// Integers of any width, and decimal text; none for anything else.
std::optional<BigInt> ToBigInt(const snmplib::VariableValue& held) {
  if (auto* v = std::get_if<std::int64_t>(&held)) return BigInt{std::to_string(*v)};
  if (auto* v = std::get_if<std::uint32_t>(&held)) return BigInt{std::to_string(*v)};
  if (auto* v = std::get_if<std::uint64_t>(&held)) return BigInt{std::to_string(*v)};
  if (auto* v = std::get_if<std::string>(&held)) return ParseBigInt(*v);
  return std::nullopt;
}

// The held value in literal notation: text quoted, numbers plain.
std::string HeldLiteral(const snmplib::VariableValue& held) {
  // Used only in WrongAlternative's message, where quoting makes empty or spaced text visible and
  // "<nil>" marks a missing value.
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return "<nil>";
        } else if constexpr (std::is_same_v<T, bool>) {
          return v ? "true" : "false";
        } else if constexpr (std::is_same_v<T, std::string>) {
          return kit::gotext::Quote(v);
        } else if constexpr (std::is_floating_point_v<T>) {
          return kit::gotext::FormatFloat(v);
        } else {
          return std::to_string(v);
        }
      },
      held);
}

std::string TrimDots(std::string_view text) {
  while (text.starts_with('.')) text.remove_prefix(1);
  while (text.ends_with('.')) text.remove_suffix(1);
  return std::string(text);
}

}  // namespace

std::string TypedValueText(const TypedValue& value) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return "<nil>";
        } else if constexpr (std::is_same_v<T, bool>) {
          return v ? "true" : "false";
        } else if constexpr (std::is_same_v<T, UnsignedWord>) {
          return std::to_string(v.Value);
        } else if constexpr (std::is_same_v<T, double>) {
          return kit::gotext::FormatFloat(v);
        } else if constexpr (std::is_same_v<T, std::string>) {
          return v;
        } else if constexpr (std::is_same_v<T, OpaqueBytes>) {
          return v.Data;
        } else if constexpr (std::is_same_v<T, OID> || std::is_same_v<T, kit::netaddr::HardwareAddr>) {
          return v.String();
        } else if constexpr (std::is_same_v<T, BigInt>) {
          return v.Decimal;
        } else {
          return std::to_string(v);
        }
      },
      value);
}

// kNames is indexed by the variant's alternative index, so its order must follow TypedValue; the
// static_assert checks only that the counts match.
std::string TypedValueTypeName(const TypedValue& value) {
  static constexpr std::string_view kNames[] = {
      "<nil>",   "bool",   "int",   "uint", "uint32",       "uint64",
      "float64", "string", "bytes", "OID",  "HardwareAddr", "BigInt"};
  static_assert(std::size(kNames) == std::variant_size_v<TypedValue>);
  return std::string(kNames[value.index()]);
}

std::pair<TypedValue, bool> TypedRead(std::string_view oid, Asn1BER type,
                                      snmplib::VariableValue held) {
  switch (type) {
    case Asn1BER::Boolean:
      return Held<bool>(held);
    case Asn1BER::Integer:
      return Held<std::int64_t>(held);
    case Asn1BER::OctetString: {
      auto* bytes = std::get_if<std::string>(&held);
      if (bytes == nullptr) return Unread();
      // Only an oid equal to the column text itself gives the hardware-address form, so a value
      // filed under column.index stays text.
      if (oid == kPhysAddressColumn) return {kit::netaddr::HardwareAddr{std::move(*bytes)}, true};
      return {std::move(*bytes), true};
    }
    // Null reads as ok with no value, whatever is held.
    case Asn1BER::Null:
      return {std::monostate(), true};
    case Asn1BER::ObjectIdentifier: {
      const auto* text = std::get_if<std::string>(&held);
      if (text == nullptr) return Unread();
      // For example, a held ".1.3.6.1.4.1.9" becomes the OID "1.3.6.1.4.1.9".
      return {snmp::OID(TrimDots(*text)), true};
    }
    case Asn1BER::IPAddress:
      return Held<std::string>(held);
    case Asn1BER::Counter32:
    // Counter32 and Gauge32 become UnsignedWord while TimeTicks keeps the plain uint32
    // alternative, so readers can tell them apart by alternative.
    case Asn1BER::Gauge32: {
      const auto* number = std::get_if<std::uint32_t>(&held);
      if (number == nullptr) return Unread();
      return {UnsignedWord{*number}, true};
    }
    case Asn1BER::TimeTicks:
      return Held<std::uint32_t>(held);
    case Asn1BER::Counter64:
      return Held<std::uint64_t>(held);
    case Asn1BER::OpaqueFloat: {
      const auto* number = std::get_if<float>(&held);
      if (number == nullptr) return Unread();
      // The float is widened to double, the only floating alternative TypedValue has.
      return {double{*number}, true};
    }
    case Asn1BER::OpaqueDouble:
      return Held<double>(held);
    case Asn1BER::Opaque: {
      auto* bytes = std::get_if<std::string>(&held);
      if (bytes == nullptr) return Unread();
      return {OpaqueBytes{std::move(*bytes)}, true};
    }
    // The exception tags read as none and not ok, whatever is held.
    case Asn1BER::NoSuchObject:
    case Asn1BER::NoSuchInstance:
    case Asn1BER::EndOfMibView:
      return {std::monostate(), false};
    // Tags without a case, such as BitString, ObjectDescription, NsapAddress, Uinteger32 and
    // unnamed values, land here; a held "0042" reads as BigInt "42", while a float reads as none.
    default: {
      std::optional<BigInt> number = ToBigInt(held);
      if (!number) return Unread();
      return {std::move(*number), true};
    }
  }
}

void TypedScriptValue(const std::pair<TypedValue, bool>& read,
                      scriptvalue::ScriptValueBuilder& builder) {
  const auto& [typed, ok] = read;
  // A read that is not ok becomes None before its variant is looked at.
  if (!ok) {
    builder.None();
    return;
  }
  std::visit(
      [&builder](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, bool>) {
          builder.Bool(v);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          builder.Int(v);
        } else if constexpr (std::is_same_v<T, UnsignedWord>) {
          builder.Uint(v.Value);
        } else if constexpr (std::is_same_v<T, std::uint32_t> || std::is_same_v<T, std::uint64_t>) {
          builder.Uint(v);
        } else if constexpr (std::is_same_v<T, BigInt>) {
          builder.BigInt(v.Decimal);
        } else if constexpr (std::is_same_v<T, double>) {
          builder.Float(v);
        } else if constexpr (std::is_same_v<T, std::string>) {
          builder.String(v);
        } else if constexpr (std::is_same_v<T, OpaqueBytes>) {
          builder.Bytes(v.Data);
        } else if constexpr (std::is_same_v<T, snmp::OID>) {
          builder.Oid(v.String());
        } else {
          // Only none and hardware addresses are left here, and neither has a script form.
          builder.None();
        }
      },
      typed);
}

// Prints the typed value even when the read was not ok; such a read holds none, so it prints
// "<nil>".
std::string Value::String() const {
  return fmt::format("{{ OID: {}, Value: {} }}\n", OID.String(), TypedValueText(Get().first));
}

// Built from the raw binding rather than the typed read, so the tag and the held value appear as
// received.
std::string Value::SnmpSimRecord() const { return PDUToSnmpRec(pdu_); }

errors::Result<std::vector<Value>> Values(const snmplib::Pdu& packet) {
  // A non-zero error status rejects the whole packet, and no binding is converted.
  if (packet.ErrorStatus != 0) {
    return tl::unexpected(
        errors::Errorf("error packet: {}", snmplib::ErrorStatusName(packet.ErrorStatus)));
  }
  // One timestamp for the whole packet, so every value of a response shares its collection time.
  auto now = Value::Clock::now();
  std::vector<Value> values;
  values.reserve(packet.Variables.size());
  for (const snmplib::Variable& variable : packet.Variables) {
    values.emplace_back(snmp::OID(variable.Name), variable, now);
  }
  return values;
}

namespace detail {

errors::Error NilValue() { return errors::New("nil SNMP value"); }

errors::Error WrongAlternative(std::string_view want, const Value& value,
                               const TypedValue& typed) {
  // The subject shows the raw tag name and held literal next to the typed type name; for example,
  // an Integer tag holding text reads as none and reports "got <nil>" along with the quoted text.
  std::string subject = fmt::format("{} ({}: {})", value.OID.String(),
                                    TagName(value.pdu_.Type), HeldLiteral(value.pdu_.Value));
  return errors::Errorf("expected {} got {} for {}", want, TypedValueTypeName(typed), subject);
}

}  // namespace detail

}  // namespace zendor::snmp
