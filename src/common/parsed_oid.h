#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/numeric_variation.h"
#include "lib/snmp/types.h"

namespace zendor::common {

// One recorded SNMP variable. Never changed after it is made, except for the
// running state inside its variation.
class ParsedOID {
 public:
  ParsedOID(std::vector<std::int64_t> parts, snmplib::Variable pdu,
            std::unique_ptr<NumericVariation> variation);

  // The OID's components, for ordering.
  const std::vector<std::int64_t>& Parts() const { return parts_; }

  // The binding to serve: the recorded one, or the next varied one (which
  // advances the variation by one read).
  snmplib::Variable PDU() const;

  const std::string& GetPDUName() const { return pdu_.Name; }
  snmplib::Asn1BER GetPDUType() const { return pdu_.Type; }

 private:
  std::vector<std::int64_t> parts_;
  snmplib::Variable pdu_;
  std::unique_ptr<NumericVariation> variation_;
};

ParsedOID NewParsedOID(std::vector<std::int64_t> parts, snmplib::Variable pdu);
ParsedOID NewParsedOIDWithVariation(std::vector<std::int64_t> parts, snmplib::Variable pdu,
                                    std::unique_ptr<NumericVariation> variation);

}  // namespace zendor::common
