#include "lib/snmp/oid.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace snmplib {

namespace {

// "00" to "99": two digits per division halves the work of printing arcs.
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes value in decimal ending just before end; returns where it starts.
char* WriteDecimalBackwards(char* end, std::uint32_t value) {
  while (value >= 100) {
    end -= 2;
    std::memcpy(end, kDigitPairs + 2 * (value % 100), 2);
    value /= 100;
  }
  if (value >= 10) {
    end -= 2;
    std::memcpy(end, kDigitPairs + 2 * value, 2);
  } else {
    *--end = static_cast<char>('0' + value);
  }
  return end;
}

}  // namespace

std::optional<Oid> Oid::Parse(std::string_view text) {
  if (!text.empty() && text.front() == '.') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  Oid oid;
  const char* p = text.data();
  const char* end = p + text.size();
  for (;;) {
    if (oid.arcs_.size() == kMaxArcs) return std::nullopt;
    const char* start = p;
    std::uint64_t arc = 0;
    while (p != end && *p >= '0' && *p <= '9') {
      arc = arc * 10 + static_cast<std::uint64_t>(*p - '0');
      if (arc > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
      ++p;
    }
    if (p == start) return std::nullopt;
    oid.arcs_.push_back(static_cast<std::uint32_t>(arc));
    if (p == end) return oid;
    if (*p != '.') return std::nullopt;
    ++p;
  }
}

void Oid::AppendText(std::string& out) const {
  // Each arc takes a dot and at most 10 digits; printed backwards into a
  // buffer on the stack, then appended once.
  char buffer[kMaxArcs * 11];
  char* end = buffer + sizeof(buffer);
  char* start = end;
  for (std::size_t i = arcs_.size(); i-- > 0;) {
    start = WriteDecimalBackwards(start, arcs_[i]);
    *--start = '.';
  }
  out.append(start, end);
}

std::string Oid::String() const {
  std::string out;
  AppendText(out);
  return out;
}

bool operator==(const Oid& a, const Oid& b) {
  return a.Size() == b.Size() && std::equal(a.begin(), a.end(), b.begin());
}

}  // namespace snmplib
