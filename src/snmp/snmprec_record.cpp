/*
 * Turns one SNMP binding into a snmprec line "oid|tag|value". The tag is the numeric ASN.1 type.
 * Octet strings and IP addresses get an "x" suffix and a hex value; numbers are written in decimal
 * from the variant alternative expected for their type; OIDs are written with their dots trimmed.
 * A held value of a different alternative yields an empty value field rather than an error.
 */
#include "snmp/snmprec_record.h"

#include <arpa/inet.h>

#include <array>

#include <fmt/format.h>

#include "logger/process.h"
#include "snmp/tag_name.h"

namespace zendor::snmp {

using snmplib::Asn1BER;

namespace {

// Two lowercase digits per byte: bytes 0x0a 0xff give "0aff".
std::string Hex(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size() * 2);
  for (unsigned char byte : bytes) fmt::format_to(std::back_inserter(text), "{:02x}", byte);
  return text;
}

// Four zero bytes when the text is no address, as the reader expects hex.
std::string AddressHex(const std::string& text) {
  std::array<unsigned char, 16> bytes{};
  if (inet_pton(AF_INET, text.c_str(), bytes.data()) == 1) {
    return Hex({reinterpret_cast<const char*>(bytes.data()), 4});
  }
  if (inet_pton(AF_INET6, text.c_str(), bytes.data()) == 1) {
    return Hex({reinterpret_cast<const char*>(bytes.data()), 16});
  }
  return "00000000";
}

std::string HeldTypeName(const snmplib::VariableValue& held) {
  static constexpr std::string_view kNames[] = {"<nil>",  "bool",    "int64",   "uint32",
                                                "uint64", "float32", "float64", "string"};
  // The names are looked up by variant index, so this assertion keeps the table in step with
  // VariableValue's alternatives.
  static_assert(std::size(kNames) == std::variant_size_v<snmplib::VariableValue>);
  return std::string(kNames[held.index()]);
}

template <class T>
std::string Decimal(const snmplib::VariableValue& held) {
  // Any other alternative gives an empty text: an Integer binding holding a uint32 writes an empty
  // value.
  if (const T* value = std::get_if<T>(&held)) return std::to_string(*value);
  return {};
}

std::string Text(const snmplib::VariableValue& held) {
  if (const auto* value = std::get_if<std::string>(&held)) return *value;
  return {};
}

// Removes all leading and trailing dots: ".1.3.6." becomes "1.3.6".
std::string_view TrimDots(std::string_view text) {
  while (text.starts_with('.')) text.remove_prefix(1);
  while (text.ends_with('.')) text.remove_suffix(1);
  return text;
}

}  // namespace

std::string PDUToSnmpRec(const snmplib::Variable& pdu) {
  // The tag is the integer value of the ASN.1 type, with "x" appended below for hex values.
  std::string tag = std::to_string(static_cast<int>(pdu.Type));
  std::string value;
  switch (pdu.Type) {
    case Asn1BER::Integer:
      value = Decimal<std::int64_t>(pdu.Value);
      break;
    case Asn1BER::OctetString:
      tag += 'x';
      value = Hex(Text(pdu.Value));
      break;
    case Asn1BER::Null:
    case Asn1BER::NoSuchObject:
    case Asn1BER::NoSuchInstance:
      // These carry no value, so the line ends in "|tag|".
      break;
    case Asn1BER::ObjectIdentifier:
      value = TrimDots(Text(pdu.Value));
      break;
    case Asn1BER::IPAddress:
      tag += 'x';
      value = AddressHex(Text(pdu.Value));
      break;
    case Asn1BER::Counter32:
    case Asn1BER::Gauge32:
    case Asn1BER::TimeTicks:
      value = Decimal<std::uint32_t>(pdu.Value);
      break;
    case Asn1BER::Counter64:
      value = Decimal<std::uint64_t>(pdu.Value);
      break;
    default:
      logger::Warn("walk returned an OID with an ASN.1 type the snmprec writer does not handle",
                   "oid", pdu.Name, "type", TagName(pdu.Type), "value_type",
                   HeldTypeName(pdu.Value));
      break;
  }
  return fmt::format("{}|{}|{}", TrimDots(pdu.Name), tag, value);
}

}  // namespace zendor::snmp
