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
    if (Refresh.Group) count = Refresh.Group->Load(name);
    if (!count || !std::holds_alternative<int64_t>(*count)) missing.push_back(name);
  }
  return missing;
}

errors::Result<Join> DecodeJoin(const YamlNode& node) {
  Join join;
  join.Line = node.line;
  join.Column = node.column;
  auto err = DecodeRecord(
      node, "join",
      {{"index", [&](const YamlNode& v) { return Assign(DecodeText(v), join.Index); }},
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
