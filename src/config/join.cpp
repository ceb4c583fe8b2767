/*
 * Decodes the join block of an SNMP table source and answers questions about it. DecodeJoin fills
 * the index, groups and refresh counts, and records where the block and its index were written.
 * The other methods read the groups against the shared refresh map. IndexIsColumn compares OIDs as
 * dotted text after trimming the outer dots.
 */
#include "config/join.h"

#include <algorithm>

#include <fmt/format.h>

#include "config/ranges.h"
#include "config/yaml/yaml_decode.h"

namespace zendor::config {

namespace errors = kit::errors;

namespace {

// A group's count may be of any type here (the join table names a group
// without a whole number when it is built), but a whole number below 0 is
// refused where it is written.
errors::Error CheckGroupCounts(const YamlNode& node) {
  // An entry whose value is not a whole number passes here, and only whole numbers are
  // range-checked.
  return DecodeEntries(node, "refresh group", [](const YamlNode& key, const YamlNode& value) {
    auto count = DecodeInt(value);
    if (!count) return errors::Error();
    return CheckRange(fmt::format("refresh group {}", key.value), *count, ranges::kJoinRefresh);
  });
}

errors::Error DecodeRefresh(const YamlNode& node, Refresh& refresh) {
  return DecodeRecord(
      node, "refresh",
      {{"index",
        [&](const YamlNode& v) {
          if (auto err = Assign(DecodeInt(v), refresh.Index)) return err;
          return CheckRange("refresh index", refresh.Index, ranges::kJoinRefresh);
        }},
       {"group", [&](const YamlNode& v) {
          if (auto err = Assign(DecodeYamlCompatibleSyncMap(v), refresh.Group)) return err;
          return CheckGroupCounts(v);
        }}});
}

}  // namespace

bool Join::Fetches(std::string_view column) const {
  for (const auto& [name, columns] : Group) {
    if (std::find(columns.begin(), columns.end(), column) != columns.end()) return true;
  }
  return false;
}

std::vector<std::string> Join::GroupsWithoutRefresh() const {
  std::vector<std::string> missing;
  for (const auto& [name, columns] : Group) {
    std::optional<YamlValue> count;
    // A null map, a group missing from the map or a count that is not an int64 all mark the group
    // as missing.
    if (Refresh.Group) count = Refresh.Group->Load(name);
    if (!count || !std::holds_alternative<int64_t>(*count)) missing.push_back(name);
  }
  return missing;
}

namespace {

std::string_view WithoutDots(std::string_view oid) {
  while (!oid.empty() && oid.front() == '.') oid.remove_prefix(1);
  while (!oid.empty() && oid.back() == '.') oid.remove_suffix(1);
  return oid;
}

bool Digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Whether oid is table, ".1.", a column number.
bool ColumnOf(std::string_view oid, std::string_view table) {
  // With table "T", "T.1.4" is a column. "T.1" is too short, and "T.1.4.7" fails the digits test
  // because of its dot.
  return !table.empty() && oid.size() > table.size() + 3 && oid.starts_with(table) &&
         oid.substr(table.size(), 3) == ".1." && Digits(oid.substr(table.size() + 3));
}

}  // namespace

bool Join::IndexIsColumn(std::string_view table) const {
  const std::string_view index = WithoutDots(Index);
  table = WithoutDots(table);
  // When the index lies under table itself it must be one of its columns, and the entry or a cell
  // there returns false.
  if (index == table || (index.starts_with(table) && index.size() > table.size() &&
                         index[table.size()] == '.')) {
    return ColumnOf(index, table);
  }
  // Another table's: whatever comes before its entry's ".1.".
  const std::size_t entry = index.rfind(".1.");
  // The last ".1." splits the index, so "X.1.1" is taken as column 1 of table X.
  return entry != std::string_view::npos && ColumnOf(index, index.substr(0, entry));
}

errors::Result<Join> DecodeJoin(const YamlNode& node) {
  Join join;
  join.Place = PlaceOf(node);
  auto err = DecodeRecord(
      node, "join",
      {{"index",
        [&](const YamlNode& v) {
          // IndexPlace is recorded even when the index text fails to decode.
          join.IndexPlace = PlaceOf(v);
          return Assign(DecodeText(v), join.Index);
        }},
       {"group",
        [&](const YamlNode& v) {
          return DecodeEntries(v, "join group", [&](const YamlNode& key, const YamlNode& value) {
            return Assign(DecodeTexts(value), join.Group[key.value]);
          });
        }},
       {"refresh", [&](const YamlNode& v) { return DecodeRefresh(v, join.Refresh); }}});
  if (err) return tl::unexpected(err);
  return join;
}

}  // namespace zendor::config
