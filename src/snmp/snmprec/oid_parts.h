#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace zendor::snmp::snmprec {

// The OID's parts as integers into parts; a part that is no number (also an
// empty one, as from a leading dot) counts as 0.
void SplitOID(std::string_view oid, std::vector<std::int64_t>& parts);

}  // namespace zendor::snmp::snmprec
