#include "config/join.h"

#include "config/yaml/yaml_decode.h"

namespace zendor::config {

namespace errors = kit::errors;

namespace {

errors::Error DecodeRefresh(const YamlNode& node, Refresh& refresh) {
  return DecodeRecord(
      node, "refresh",
      {{"index", [&](const YamlNode& v) { return Assign(DecodeInt(v), refresh.Index); }},
       {"group", [&](const YamlNode& v) {
          return Assign(DecodeYamlCompatibleSyncMap(v), refresh.Group);
        }}});
}

}  // namespace

errors::Result<Join> DecodeJoin(const YamlNode& node) {
  Join join;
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
