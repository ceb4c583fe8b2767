#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zendor::snmp {

// A dotted-decimal object identifier. Parts are compared as text: "01" and
// "1" differ. Configuration OIDs carry no dot at either end; names received
// from an agent keep their leading dot.
class OID {
 public:
  OID() = default;
  explicit OID(std::string text) : text_(std::move(text)) {}

  // Replaces the text, reusing this OID's storage.
  void Assign(std::string_view text) { text_.assign(text); }

  const std::string& String() const { return text_; }

  // The text split at every "."; an empty OID gives one empty part.
  std::vector<std::string> Parts() const;

  // Without the last part; an OID without a dot gives the empty OID.
  OID Parent() const;

  // Ends in ".0".
  bool IsScalar() const;

  // Every part of parent equals the part at the same place (an OID is its own
  // parent; the empty parent matches only the empty OID).
  bool HasParent(const OID& parent) const;

  // The column form: table ".1." column.
  bool IsColumnOfTable(const OID& table) const;

  struct ColumnIndex {
    std::string Column;
    std::string Index;
  };
  // Splits an OID under table at the second "." after table's own dot into
  // column OID and row index; both are empty when that dot is missing.
  ColumnIndex Index(const OID& table) const;

  // As a script value: type name, truth (always false) and hash.
  static std::string_view Type() { return "OID"; }
  bool Truth() const { return false; }
  std::uint32_t Hash() const;

  friend bool operator==(const OID&, const OID&) = default;
  friend auto operator<=>(const OID&, const OID&) = default;

 private:
  std::string text_;
};

// OID::Index on text, as views into oid.
struct ColumnIndexView {
  std::string_view Column;
  std::string_view Index;
};
ColumnIndexView SplitColumnIndex(std::string_view oid, std::string_view table);

// The order of a walk: -1, 0 or 1 as a sorts before, with or after b. Parts
// compare as numbers, by length and then digits, so "9" comes before "10";
// parts that are not numbers compare as text; a leading "." is ignored.
int CompareOIDs(std::string_view a, std::string_view b);

// The OID of a configuration scalar: every leading and trailing "." removed.
OID OIDFromConfig(std::string_view scalar);

}  // namespace zendor::snmp
