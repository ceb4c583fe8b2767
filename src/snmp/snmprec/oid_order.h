#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace zendor::snmp::snmprec {

// The OID's parts as integers; a part that is no number (also an empty one,
// as from a leading dot) counts as 0.
std::vector<std::int64_t> SplitOID(std::string_view oid);

// Numeric order, component by component; a prefix sorts first. Negative,
// zero or positive like a three-way comparison.
int CompareOIDs(const std::vector<std::int64_t>& a, const std::vector<std::int64_t>& b);

}  // namespace zendor::snmp::snmprec
