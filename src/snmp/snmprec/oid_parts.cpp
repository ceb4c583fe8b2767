#include "snmp/snmprec/oid_parts.h"

#include "snmp/snmprec/numbers.h"

namespace zendor::snmp::snmprec {

namespace {

// Up to 18 digits cannot overflow; anything else takes the full parse.
constexpr std::size_t kFastDigits = 18;

std::int64_t PartValue(std::string_view part) {
  if (!part.empty() && part.size() <= kFastDigits) {
    // Unsigned, so that the sum of a part that is not all digits, thrown
    // away below, wraps instead of overflowing.
    std::uint64_t value = 0;
    bool digits = true;
    for (char c : part) {
      digits = digits && c >= '0' && c <= '9';
      value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (digits) return static_cast<std::int64_t>(value);
  }
  auto number = ParseInt(part, 64);
  return number ? *number : 0;
}

}  // namespace

void SplitOID(std::string_view oid, std::vector<std::int64_t>& parts) {
  parts.clear();
  while (true) {
    std::size_t dot = oid.find('.');
    parts.push_back(PartValue(oid.substr(0, dot)));
    if (dot == std::string_view::npos) return;
    oid.remove_prefix(dot + 1);
  }
}

}  // namespace zendor::snmp::snmprec
