#include "config/combine_index.h"

#include "config/yaml/yaml_decode.h"
#include "config/yaml/yaml_error.h"

namespace zendor::config {

namespace errors = kit::errors;

errors::Result<CombineIndex> DecodeCombineIndex(const YamlNode& node) {
  if (!node.IsMapping()) {
    return tl::unexpected(NodeErrorf(node, "invalid index node {}", static_cast<int>(node.kind)));
  }
  if (node.tag != "!snmp") return tl::unexpected(NodeErrorf(node, "invalid node tag {}", node.tag));
  CombineIndex index;
  auto err = WalkEntries(node, {"index", "table"}, [&](const std::string& key, const YamlNode& value) -> errors::Error {
    if (key == "index") return Assign(DecodeText(value), index.Index);
    if (key == "table") return Assign(DecodeOid(value), index.Table);
    return {};
  });
  if (err) return tl::unexpected(err);
  // Rows are handed to fields and scripts under the index name, so an entry
  // without one fails only where a row is read by it.
  if (index.Index.empty()) {
    return tl::unexpected(NodeErrorf(node, "combine entry has no index: the name its table's "
                                           "rows are read by, such as `index: ifIndex`"));
  }
  return index;
}

}  // namespace zendor::config
