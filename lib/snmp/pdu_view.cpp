/*
 * Converts the copy-free Binding and PduView into owning Variable and Pdu values. AssignValue is
 * the visitor that turns each BindingValue alternative into a VariableValue: OID content becomes
 * dotted text, IPAddress octets become dotted decimal, other bytes are copied and scalars are
 * assigned directly. The Assign functions write into existing objects and reuse their strings and
 * vectors; the To functions wrap them around a fresh value.
 */
#include "lib/snmp/pdu_view.h"

#include <iterator>

#include <fmt/format.h>

#include "lib/snmp/ber.h"

namespace snmplib {

namespace {

// Writes the value into out, reusing the text it may already hold.
struct AssignValue {
  const Binding& binding;
  VariableValue& out;

  // If out already holds a string, it is cleared so its capacity is reused; otherwise a string is
  // emplaced.
  std::string& Text() const {
    if (auto* text = std::get_if<std::string>(&out)) {
      text->clear();
      return *text;
    }
    return out.emplace<std::string>();
  }
  void operator()(std::string_view bytes) const {
    if (binding.Type == Asn1BER::ObjectIdentifier) {
      Oid oid;
      // The content was checked when it was decoded.
      (void)DecodeOid(bytes, 0, oid);
      oid.AppendText(Text());
      return;
    }
    if (binding.Type == Asn1BER::IPAddress) {
      // Each octet is printed as an unsigned number, so a byte of 255 prints as 255 and not as a
      // negative char value.
      const auto* b = reinterpret_cast<const std::uint8_t*>(bytes.data());
      fmt::format_to(std::back_inserter(Text()), "{}.{}.{}.{}", b[0], b[1], b[2], b[3]);
      return;
    }
    Text().assign(bytes);
  }
  // Used for monostate, bool and the numeric alternatives, which are assigned as they are.
  template <class T>
  void operator()(T value) const {
    out = value;
  }
};

}  // namespace

void AssignVariable(const Binding& binding, Variable& out) {
  // The name is cleared and then appended to, so its buffer is reused rather than reallocated.
  out.Name.clear();
  binding.Name.AppendText(out.Name);
  out.Type = binding.Type;
  std::visit(AssignValue{binding, out.Value}, binding.Value);
}

Variable ToVariable(const Binding& binding) {
  Variable v;
  AssignVariable(binding, v);
  return v;
}

void AssignPdu(const PduView& view, Pdu& out) {
  out.Type = view.Type;
  out.RequestId = view.RequestId;
  out.ErrorStatus = view.ErrorStatus;
  out.ErrorIndex = view.ErrorIndex;
  // Existing Variables are overwritten index by index; extra ones are removed and missing ones are
  // default-constructed. The snmpd test refills a Pdu that has both fewer and more variables than
  // the view.
  out.Variables.resize(view.Bindings.size());
  for (std::size_t i = 0; i < view.Bindings.size(); ++i) {
    AssignVariable(view.Bindings[i], out.Variables[i]);
  }
}

Pdu ToPdu(const PduView& view) {
  Pdu pdu;
  AssignPdu(view, pdu);
  return pdu;
}

}  // namespace snmplib
