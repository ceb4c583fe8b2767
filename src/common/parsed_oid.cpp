#include "common/parsed_oid.h"

namespace zendor::common {

ParsedOID::ParsedOID(std::vector<std::int64_t> parts, snmplib::Variable pdu,
                     std::unique_ptr<NumericVariation> variation)
    : parts_(std::move(parts)), pdu_(std::move(pdu)), variation_(std::move(variation)) {}

snmplib::Variable ParsedOID::PDU() const {
  if (variation_ == nullptr) return pdu_;
  return variation_->Vary(pdu_);
}

ParsedOID NewParsedOID(std::vector<std::int64_t> parts, snmplib::Variable pdu) {
  return ParsedOID(std::move(parts), std::move(pdu), nullptr);
}

ParsedOID NewParsedOIDWithVariation(std::vector<std::int64_t> parts, snmplib::Variable pdu,
                                    std::unique_ptr<NumericVariation> variation) {
  return ParsedOID(std::move(parts), std::move(pdu), std::move(variation));
}

}  // namespace zendor::common
