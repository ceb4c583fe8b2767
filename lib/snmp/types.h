#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace snmplib {

// ASN.1 tags of variable-binding values. OpaqueFloat and OpaqueDouble are the
// tags of the float and double forms carried inside an Opaque.
enum class Asn1BER : std::uint8_t {
  Boolean = 0x01,
  Integer = 0x02,
  BitString = 0x03,
  OctetString = 0x04,
  Null = 0x05,
  ObjectIdentifier = 0x06,
  ObjectDescription = 0x07,
  IPAddress = 0x40,
  Counter32 = 0x41,
  Gauge32 = 0x42,
  TimeTicks = 0x43,
  Opaque = 0x44,
  NsapAddress = 0x45,
  Counter64 = 0x46,
  Uinteger32 = 0x47,
  OpaqueFloat = 0x78,
  OpaqueDouble = 0x79,
  NoSuchObject = 0x80,
  NoSuchInstance = 0x81,
  EndOfMibView = 0x82,
};

enum class PduType : std::uint8_t {
  GetRequest = 0xa0,
  GetNextRequest = 0xa1,
  GetResponse = 0xa2,
  SetRequest = 0xa3,
  GetBulkRequest = 0xa5,
  InformRequest = 0xa6,
  SNMPv2Trap = 0xa7,
  Report = 0xa8,
};

enum class Version : std::uint8_t { V1 = 0, V2c = 1, V3 = 3 };

// The held value of a binding; which alternative is held follows from the tag:
//   Boolean: bool; Integer: int64_t; Counter32, Gauge32, TimeTicks, Uinteger32:
//   uint32_t; Counter64: uint64_t; OpaqueFloat: float; OpaqueDouble: double;
//   OctetString, Opaque, BitString, ObjectDescription, NsapAddress and unknown
//   tags: the raw bytes; ObjectIdentifier: dotted text with a leading ".";
//   IPAddress: dotted decimal text; Null and the three exceptions: nothing.
using VariableValue =
    std::variant<std::monostate, bool, std::int64_t, std::uint32_t, std::uint64_t, float,
                 double, std::string>;

// One variable binding. Names received from an agent carry a leading ".".
struct Variable {
  std::string Name;
  Asn1BER Type = Asn1BER::Null;
  VariableValue Value;

  friend bool operator==(const Variable&, const Variable&) = default;
};

// One PDU. For GETBULK requests ErrorStatus and ErrorIndex carry non-repeaters
// and max-repetitions, as on the wire.
struct Pdu {
  PduType Type = PduType::GetRequest;
  std::int32_t RequestId = 0;
  std::int32_t ErrorStatus = 0;
  std::int32_t ErrorIndex = 0;
  std::vector<Variable> Variables;
};

// "NoError" ... "InconsistentName" for 0 to 18, "SNMPError(N)" otherwise.
std::string ErrorStatusName(std::int64_t status);

}  // namespace snmplib
