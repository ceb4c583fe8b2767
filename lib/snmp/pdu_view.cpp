#include "lib/snmp/pdu_view.h"

#include <fmt/format.h>

#include "lib/snmp/ber.h"

namespace snmplib {

namespace {

struct ValueToVariable {
  const Binding& binding;

  VariableValue operator()(std::string_view bytes) const {
    if (binding.Type == Asn1BER::ObjectIdentifier) {
      Oid oid;
      // The content was checked when it was decoded.
      (void)DecodeOid(bytes, 0, oid);
      return oid.String();
    }
    if (binding.Type == Asn1BER::IPAddress) {
      const auto* b = reinterpret_cast<const std::uint8_t*>(bytes.data());
      return fmt::format("{}.{}.{}.{}", b[0], b[1], b[2], b[3]);
    }
    return std::string(bytes);
  }
  template <class T>
  VariableValue operator()(T value) const {
    return value;
  }
};

}  // namespace

Variable ToVariable(const Binding& binding) {
  return Variable{binding.Name.String(), binding.Type,
                  std::visit(ValueToVariable{binding}, binding.Value)};
}

Pdu ToPdu(const PduView& view) {
  Pdu pdu;
  pdu.Type = view.Type;
  pdu.RequestId = view.RequestId;
  pdu.ErrorStatus = view.ErrorStatus;
  pdu.ErrorIndex = view.ErrorIndex;
  pdu.Variables.reserve(view.Bindings.size());
  for (const Binding& b : view.Bindings) pdu.Variables.push_back(ToVariable(b));
  return pdu;
}

}  // namespace snmplib
