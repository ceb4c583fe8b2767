/*
 * Implements OID text handling: walk-order comparison, splitting into parts, parent and column
 * tests, column and index splitting, and a hash. CompareOIDs strips one leading dot and skips the
 * whole parts two names share before it compares part by part. The OID members use the stored text
 * as it is. SplitColumnIndex returns views into its argument, which OID::Index copies into
 * strings.
 */
#include "snmp/oid.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

namespace zendor::snmp {

namespace {

std::string_view WithoutLeadingDot(std::string_view oid) {
  if (!oid.empty() && oid.front() == '.') oid.remove_prefix(1);
  return oid;
}

// The length of the text a and b start with, found eight bytes at a time.
std::size_t SharedPrefix(std::string_view a, std::string_view b) {
  const std::size_t shorter = std::min(a.size(), b.size());
  std::size_t same = 0;
  // On little-endian hosts the lowest set bit of wa ^ wb lies in the first byte that differs, so
  // countr_zero / 8 is that byte's offset. If only byte 3 differs, bits 24..31 are set and 3 is
  // added. Other hosts, and any tail under eight bytes, use the byte loop below.
  if constexpr (std::endian::native == std::endian::little) {
    for (; same + 8 <= shorter; same += 8) {
      std::uint64_t wa;
      std::uint64_t wb;
      std::memcpy(&wa, a.data() + same, 8);
      std::memcpy(&wb, b.data() + same, 8);
      if (wa != wb) return same + static_cast<std::size_t>(std::countr_zero(wa ^ wb)) / 8;
    }
  }
  while (same < shorter && a[same] == b[same]) ++same;
  return same;
}

}  // namespace

int CompareOIDs(std::string_view a, std::string_view b) {
  a = WithoutLeadingDot(a);
  b = WithoutLeadingDot(b);
  // Whole parts the two share compare equal: start at the part where they
  // first differ. Successive names of a walk share most of their parts.
  const std::size_t same = SharedPrefix(a, b);
  // Backing up to the last dot inside the shared bytes puts both views at the start of the same
  // part. "1.3.6.1.2.1.2.2.1.9" and "1.3.6.1.2.1.2.2.1.10" share 18 bytes, and the last dot there
  // is at 17, so the loop compares "9" with "10".
  std::size_t part = a.substr(0, same).rfind('.');
  part = part == std::string_view::npos ? 0 : part + 1;
  a.remove_prefix(part);
  b.remove_prefix(part);
  while (!a.empty() && !b.empty()) {
    std::size_t ea = a.find('.');
    std::size_t eb = b.find('.');
    std::string_view pa = a.substr(0, ea);
    std::string_view pb = b.substr(0, eb);
    // A shorter part sorts first, which orders digit strings as numbers without parsing them ("9"
    // < "10"). Parts of equal length fall back to byte order. Length decides for non-digit parts
    // too, so "b" sorts before "ab".
    if (pa.size() != pb.size()) return pa.size() < pb.size() ? -1 : 1;
    if (int c = pa.compare(pb); c != 0) return c < 0 ? -1 : 1;
    a = ea == std::string_view::npos ? std::string_view() : a.substr(ea + 1);
    b = eb == std::string_view::npos ? std::string_view() : b.substr(eb + 1);
  }
  if (a.empty() && b.empty()) return 0;
  return a.empty() ? -1 : 1;
}

// Every dot closes a part, so "a..b" has an empty middle part and a trailing dot gives an empty
// last part.
std::vector<std::string> OID::Parts() const {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = text_.find('.', start);
    if (dot == std::string::npos) {
      parts.push_back(text_.substr(start));
      return parts;
    }
    parts.push_back(text_.substr(start, dot - start));
    start = dot + 1;
  }
}

OID OID::Parent() const {
  std::size_t dot = text_.rfind('.');
  if (dot == std::string::npos) return OID();
  return OID(text_.substr(0, dot));
}

bool OID::IsScalar() const { return text_.size() > 1 && text_.ends_with(".0"); }

bool OID::HasParent(const OID& parent) const {
  std::vector<std::string> own = Parts();
  std::vector<std::string> theirs = parent.Parts();
  if (own.size() < theirs.size()) return false;
  for (std::size_t i = 0; i < theirs.size(); ++i) {
    if (own[i] != theirs[i]) return false;
  }
  return true;
}

bool OID::IsColumnOfTable(const OID& table) const {
  std::size_t dot = text_.rfind('.');
  std::string_view column = dot == std::string::npos ? std::string_view(text_)
                                                      : std::string_view(text_).substr(dot + 1);
  return text_ == table.text_ + ".1." + std::string(column);
}

OID::ColumnIndex OID::Index(const OID& table) const {
  ColumnIndexView split = SplitColumnIndex(text_, table.text_);
  return {std::string(split.Column), std::string(split.Index)};
}

ColumnIndexView SplitColumnIndex(std::string_view oid, std::string_view table) {
  std::size_t start = table.size() + 1;
  if (start > oid.size()) return {};
  std::size_t first = oid.find('.', start);
  if (first == std::string_view::npos) return {};
  std::size_t second = oid.find('.', first + 1);
  if (second == std::string_view::npos) return {};
  return {oid.substr(0, second), oid.substr(second + 1)};
}

std::uint32_t OID::Hash() const {
  // FNV-1a: cheap and stable across runs.
  std::uint32_t hash = 2166136261u;
  for (unsigned char c : text_) {
    hash ^= c;
    hash *= 16777619u;
  }
  return hash;
}

OID OIDFromConfig(std::string_view scalar) {
  while (scalar.starts_with('.')) scalar.remove_prefix(1);
  while (scalar.ends_with('.')) scalar.remove_suffix(1);
  return OID(std::string(scalar));
}

}  // namespace zendor::snmp
