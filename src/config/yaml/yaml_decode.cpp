/*
 * Turns YAML nodes into plain values and records, positioning every refusal at the node that
 * caused it. Scalar decoders check the reader's tag before the text. DecodeOid and DecodeTexts
 * build on DecodeText, and DecodeOids builds on DecodeOid. The mapping readers hand each value to
 * a caller's decoder and pass its error through AtNode, so only an error without a place gets the
 * value's. DecodeRecord and WalkEntries tell KeyTrace which keys they read.
 */
#include "config/yaml/yaml_decode.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <set>

#include "config/yaml/yaml_error.h"
#include "config/yaml/yaml_keys.h"
#include "lib/kit/gotext/duration.h"
#include "lib/snmp/oid.h"

namespace zendor::config {

namespace errors = kit::errors;

namespace {

// Reads YAML integer text into out. Underscores are dropped and one sign is allowed, while 0x, 0o
// or 0b pick the base only when digits follow, so "0x" alone fails and "1_000" gives 1000. Returns
// false on any leftover character or on a value outside int64_t.
bool ParseInt(std::string_view text, int64_t& out) {
  std::string plain;
  std::remove_copy(text.begin(), text.end(), std::back_inserter(plain), '_');
  std::string_view digits = plain;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  int base = 10;
  if (digits.size() > 2 && digits[0] == '0') {
    switch (digits[1]) {
      case 'x': base = 16; break;
      case 'o': base = 8; break;
      case 'b': base = 2; break;
    }
    if (base != 10) digits.remove_prefix(2);
  }
  uint64_t magnitude = 0;
  // Parsed unsigned so that the magnitude of the int64_t minimum fits; a second sign is refused,
  // since from_chars takes no sign for an unsigned type.
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
  if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty()) return false;
  constexpr uint64_t kMax = std::numeric_limits<int64_t>::max();
  if (negative) {
    // The negative range reaches one further than the positive: 9223372036854775808 with a minus
    // is the minimum, which negating an int64_t cannot produce.
    if (magnitude > kMax + 1) return false;
    out = magnitude == kMax + 1 ? std::numeric_limits<int64_t>::min()
                                : -static_cast<int64_t>(magnitude);
  } else {
    if (magnitude > kMax) return false;
    out = static_cast<int64_t>(magnitude);
  }
  return true;
}

// Applies decode to each item of a sequence and stops at the first failure; null is an empty list,
// and any other shape is a ShapeError naming into.
errors::Result<std::vector<std::string>> DecodeSequence(
    const YamlNode& node, std::string_view into,
    errors::Result<std::string> (*decode)(const YamlNode&)) {
  std::vector<std::string> items;
  if (node.IsNull()) return items;
  if (node.kind != YamlKind::Sequence) return tl::unexpected(ShapeError(node, into));
  for (const auto& item : node.content) {
    auto decoded = decode(*item);
    if (!decoded) return tl::unexpected(decoded.error());
    items.push_back(std::move(*decoded));
  }
  return items;
}

}  // namespace

errors::Error TypeError(const YamlNode& node, std::string_view into) {
  if (node.IsScalar()) {
    return NodeErrorf(node, "cannot decode {} `{}` into {}", node.tag, node.value, into);
  }
  // A list or mapping where one value belongs is a mistake of layout (an
  // indent, brackets), which the reader's tags would hide.
  const bool vowel = !into.empty() && std::string_view("aeiou").find(into[0]) != into.npos;
  // The article follows the first letter of into: "an integer" and "an unsigned 32-bit integer",
  // but "a text".
  return NodeErrorf(node, "expected {} {}, found a {}", vowel ? "an" : "a", into,
                    node.kind == YamlKind::Sequence ? "list" : "mapping");
}

errors::Error ShapeError(const YamlNode& node, std::string_view into) {
  return NodeErrorf(node, "cannot decode {} into {}", node.tag, into);
}

// Null gives the empty string and a sequence or mapping is a TypeError; any scalar's text is
// returned whatever its tag.
errors::Result<std::string> DecodeText(const YamlNode& node) {
  if (node.IsNull()) return std::string();
  if (!node.IsScalar()) return tl::unexpected(TypeError(node, "text"));
  return node.value;
}

bool IsNumericOid(std::string_view text) {
  return !text.starts_with('.') && snmplib::Oid::Parse(text).has_value();
}

errors::Result<std::string> DecodeOid(const YamlNode& node) {
  auto text = DecodeText(node);
  if (!text) return text;
  // Dots are trimmed from both ends before the check, so "..1.3.6." becomes "1.3.6"; text of dots
  // only, or null, gives the empty OID without being checked.
  size_t first = text->find_first_not_of('.');
  if (first == std::string::npos) return std::string();
  size_t last = text->find_last_not_of('.');
  std::string oid = text->substr(first, last - first + 1);
  // A letter for a digit would otherwise reach the poller, which can never ask for it.
  if (!IsNumericOid(oid)) {
    return tl::unexpected(
        NodeErrorf(node, "invalid OID `{}`: expected numbers joined by dots", *text));
  }
  return oid;
}

errors::Result<int64_t> DecodeInt(const YamlNode& node) {
  if (node.IsNull()) return 0;
  int64_t value = 0;
  // The tag decides before the text: a scalar the reader did not tag !!int is refused even when it
  // reads as digits.
  if (node.tag != "!!int" || !ParseInt(node.value, value)) {
    return tl::unexpected(TypeError(node, "integer"));
  }
  return value;
}

// Range-checked after parsing as int64_t, so negatives and values above 4294967295 get the same
// TypeError; null is 0.
errors::Result<uint32_t> DecodeUint32(const YamlNode& node) {
  if (node.IsNull()) return 0u;
  int64_t value = 0;
  if (node.tag != "!!int" || !ParseInt(node.value, value) || value < 0 ||
      value > std::numeric_limits<uint32_t>::max()) {
    return tl::unexpected(TypeError(node, "unsigned 32-bit integer"));
  }
  return static_cast<uint32_t>(value);
}

errors::Result<bool> DecodeBool(const YamlNode& node) {
  if (node.IsNull()) return false;
  if (node.IsScalar()) {
    static const std::set<std::string_view> kCoreTrue = {"true", "True", "TRUE"};
    static const std::set<std::string_view> kCoreFalse = {"false", "False", "FALSE"};
    // The YAML 1.1 words count however they are written; a quoted "true" is a string.
    static const std::set<std::string_view> kTrue = {"y", "Y", "yes", "Yes", "YES",
                                                     "on", "On", "ON"};
    static const std::set<std::string_view> kFalse = {"n", "N", "no", "No", "NO",
                                                      "off", "Off", "OFF"};
    // The core words count only when the reader tagged them !!bool, so a quoted "true" falls
    // through to the error.
    if (node.tag == "!!bool" && kCoreTrue.count(node.value)) return true;
    if (node.tag == "!!bool" && kCoreFalse.count(node.value)) return false;
    if (kTrue.count(node.value)) return true;
    if (kFalse.count(node.value)) return false;
  }
  return tl::unexpected(TypeError(node, "boolean"));
}

errors::Result<std::chrono::nanoseconds> DecodeDuration(const YamlNode& node) {
  if (node.IsNull()) return std::chrono::nanoseconds(0);
  // A plain number has no unit, even zero; the text "0" is read as zero.
  if (node.IsScalar() && node.tag != "!!int" && node.tag != "!!float") {
    // Only scalars not tagged !!int or !!float reach ParseDuration: 30 is refused, while 30s gives
    // thirty seconds.
    if (auto parsed = kit::gotext::ParseDuration(node.value)) return *parsed;
  }
  return tl::unexpected(TypeError(node, "duration"));
}

errors::Result<std::vector<std::string>> DecodeTexts(const YamlNode& node) {
  return DecodeSequence(node, "list of texts", DecodeText);
}

errors::Result<std::vector<std::string>> DecodeOids(const YamlNode& node) {
  return DecodeSequence(node, "list of OIDs", DecodeOid);
}

errors::Error WalkEntries(
    const YamlNode& mapping, std::initializer_list<std::string_view> keys,
    const std::function<errors::Error(const std::string& key, const YamlNode& value)>& visit) {
  // The keys are noted before visiting, so unknown-key reporting has them even when visit stops
  // early.
  KeyTrace::Note(mapping, keys);
  for (size_t i = 0; i + 1 < mapping.content.size(); i += 2) {
    const YamlNode& value = *mapping.content[i + 1];
    if (auto err = visit(mapping.content[i]->value, value)) return AtNode(value, err);
  }
  return {};
}

errors::Error CheckUniqueKeys(const YamlNode& mapping) {
  std::set<std::string_view> seen;
  for (size_t i = 0; i + 1 < mapping.content.size(); i += 2) {
    const YamlNode& key = *mapping.content[i];
    if (key.IsScalar() && !seen.insert(key.value).second) {
      return NodeErrorf(key, "mapping key \"{}\" already defined", key.value);
    }
  }
  return {};
}

errors::Error DecodeRecord(const YamlNode& node, std::string_view record,
                           std::initializer_list<KeyDecoder> keys) {
  if (node.IsNull()) return {};
  if (!node.IsMapping()) return ShapeError(node, record);
  // Duplicates are checked before any decoder runs, so a repeated key fails with no field
  // half-set.
  if (auto err = CheckUniqueKeys(node)) return err;
  for (const KeyDecoder& known : keys) KeyTrace::Note(node, known.key);
  for (size_t i = 0; i + 1 < node.content.size(); i += 2) {
    const YamlNode& key = *node.content[i];
    const YamlNode& value = *node.content[i + 1];
    if (!key.IsScalar()) continue;
    auto found = std::find_if(keys.begin(), keys.end(),
                              [&](const KeyDecoder& k) { return k.key == key.value; });
    if (found == keys.end() || value.IsNull()) continue;
    if (auto err = found->decode(value)) return AtNode(value, err);
  }
  return {};
}

errors::Error DecodeEntries(
    const YamlNode& node, std::string_view what,
    const std::function<errors::Error(const YamlNode& key, const YamlNode& value)>& decode) {
  if (node.IsNull()) return {};
  if (!node.IsMapping()) return ShapeError(node, what);
  for (size_t i = 0; i + 1 < node.content.size(); i += 2) {
    const YamlNode& key = *node.content[i];
    // Every key is checked to be a scalar before duplicates are, so a list used as a key is
    // reported rather than skipped.
    if (!key.IsScalar()) return TypeError(key, "text key");
  }
  if (auto err = CheckUniqueKeys(node)) return err;
  for (size_t i = 0; i + 1 < node.content.size(); i += 2) {
    const YamlNode& value = *node.content[i + 1];
    // decode runs in document order and the first error ends the walk; unlike DecodeRecord, no
    // keys are noted for KeyTrace here.
    if (auto err = decode(*node.content[i], value)) return AtNode(value, err);
  }
  return {};
}

}  // namespace zendor::config
