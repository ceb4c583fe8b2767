#include "snmp/snmprec/oid_order.h"

#include "snmp/snmprec/numbers.h"

namespace zendor::snmp::snmprec {

std::vector<std::int64_t> SplitOID(std::string_view oid) {
  std::vector<std::int64_t> parts;
  while (true) {
    std::size_t dot = oid.find('.');
    auto number = ParseInt(oid.substr(0, dot), 64);
    // A part that does not parse becomes 0, so "1.x" splits to {1, 0}.
    parts.push_back(number ? *number : 0);
    if (dot == std::string_view::npos) return parts;
    oid.remove_prefix(dot + 1);
  }
}

int CompareOIDs(const std::vector<std::int64_t>& a, const std::vector<std::int64_t>& b) {
  std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

}  // namespace zendor::snmp::snmprec
