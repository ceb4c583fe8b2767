#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zendor::config {

// Node kinds, numbered as they are printed in decoding messages. Aliases are
// resolved while parsing, so decoders see the anchored node itself.
enum class YamlKind : int { Sequence = 2, Mapping = 4, Scalar = 8 };

enum class YamlStyle { Plain, SingleQuoted, DoubleQuoted, Literal, Folded };

struct YamlNode;
using YamlNodePtr = std::shared_ptr<const YamlNode>;

// One node of a parsed document. Immutable once parsed; an aliased node is
// shared by every place that refers to it. Always owned by a shared pointer.
struct YamlNode : std::enable_shared_from_this<YamlNode> {
  YamlKind kind = YamlKind::Scalar;
  // Short form: "!!str", "!!int", "!!map", "!snmp". A node written without a
  // tag carries the tag that YAML's resolution gives it.
  std::string tag;
  // Whether the tag was written in the document.
  bool tagged = false;
  YamlStyle style = YamlStyle::Plain;
  // The text of a scalar.
  std::string value;
  // Sequence items, or mapping keys and values alternating (key, value, ...).
  std::vector<YamlNodePtr> content;
  // Counted from 1; a tagged or anchored node starts at its tag or anchor.
  int line = 0;
  int column = 0;

  bool IsNull() const { return kind == YamlKind::Scalar && tag == "!!null"; }
  bool IsMapping() const { return kind == YamlKind::Mapping; }
  bool IsScalar() const { return kind == YamlKind::Scalar; }
};

// The tag that a plain scalar of this text resolves to: "!!null", "!!bool",
// "!!int", "!!float" or "!!str".
std::string_view ResolvePlainTag(std::string_view text);

// "tag:yaml.org,2002:str" becomes "!!str"; other tags stay as they are.
std::string ShortTag(std::string_view tag);

// The value of key in a mapping node, or null (also for a node that is no
// mapping).
const YamlNode* MappingValue(const YamlNode& mapping, std::string_view key);

// Node builders for writers.
YamlNodePtr MakeScalar(std::string value, std::string tag = "!!str");
YamlNodePtr MakeNull();
YamlNodePtr MakeBool(bool value);
YamlNodePtr MakeInt(long long value);
YamlNodePtr MakeSequence(std::vector<YamlNodePtr> items);
// entries alternate keys and values.
YamlNodePtr MakeMapping(std::vector<YamlNodePtr> entries);

}  // namespace zendor::config
