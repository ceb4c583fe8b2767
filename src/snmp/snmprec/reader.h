#pragma once

#include <string_view>
#include <vector>

#include "common/parsed_oid.h"
#include "lib/kit/errors/error.h"
#include "logger/logger.h"
#include "snmp/snmprec/variation.h"

namespace zendor::snmp::snmprec {

// The records of one snmprec file in numeric OID order. Lines with another
// number of fields are skipped with a "format error" warning, lines of a tag
// the simulator serves no value of (Boolean, BitString, Uinteger32, ...) with
// a "record left out" warning, so that they read as absent; any other fault
// fails the whole file. source names the file in messages, where a
// line is counted among the records read.
kit::errors::Result<common::ParsedOIDs> ParseSnmprec(std::string_view contents,
                                                     std::string_view source,
                                                     const std::vector<VariationRule>& rules,
                                                     const logger::Logger& log);

}  // namespace zendor::snmp::snmprec
