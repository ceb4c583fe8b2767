#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "common/parsed_oid.h"
#include "common/simulated_data.h"
#include "lib/kit/errors/error.h"
#include "lib/snmp/types.h"
#include "logger/logger.h"
#include "snmp/snmprec/variation.h"

namespace zendor::snmp::snmprec {

// One line's binding with its variation (or null), before sorting.
struct PDUWithVariation {
  snmplib::Variable PDU;
  std::unique_ptr<common::NumericVariation> Variation;
};

// The records of one snmprec file in numeric OID order. Lines with another
// number of fields are skipped with a "format error" warning; any other
// fault fails the whole file. source names the file in messages, where a
// line is counted among the records read.
kit::errors::Result<common::ParsedOIDs> ParseSnmprec(std::string_view contents,
                                                     std::string_view source,
                                                     const std::vector<VariationRule>& rules,
                                                     const logger::Logger& log);

common::ParsedOIDs SortOIDsWithVariations(std::vector<PDUWithVariation> pdus);

}  // namespace zendor::snmp::snmprec
