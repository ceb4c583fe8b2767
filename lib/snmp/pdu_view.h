#pragma once

#include <cstdint>
#include <string_view>
#include <variant>
#include <vector>

#include "lib/snmp/oid.h"
#include "lib/snmp/types.h"

namespace snmplib {

// The held value of a decoded binding, as in VariableValue except that bytes
// are not copied: OctetString, Opaque, IPAddress (its four octets),
// ObjectIdentifier (its encoded content, already checked) and the other byte
// types point into the decoded packet.
using BindingValue = std::variant<std::monostate, bool, std::int64_t, std::uint32_t,
                                  std::uint64_t, float, double, std::string_view>;

// One variable binding as decoded, valid while the packet's bytes live.
struct Binding {
  // User-provided so that making one does not zero the inline arcs first.
  Binding() {}

  Oid Name;
  Asn1BER Type = Asn1BER::Null;
  BindingValue Value;
};

// A PDU decoded without copies. Decoding into the same PduView again reuses
// its storage.
struct PduView {
  PduType Type = PduType::GetRequest;
  std::int32_t RequestId = 0;
  std::int32_t ErrorStatus = 0;
  std::int32_t ErrorIndex = 0;
  std::vector<Binding> Bindings;
};

// The binding as a Variable that owns its data: the name and OID values as
// dotted text with a leading ".", IP addresses as dotted decimal text.
Variable ToVariable(const Binding& binding);
// The same into out, reusing its storage.
void AssignVariable(const Binding& binding, Variable& out);
Pdu ToPdu(const PduView& view);
// The same into out, reusing the storage of its variables.
void AssignPdu(const PduView& view, Pdu& out);

}  // namespace snmplib
