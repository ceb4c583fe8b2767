/*
 * Decides the tag of an untagged plain scalar by trying null, bool, int, float and a date, in that
 * order, and treats anything else as text. It also converts full tags to the short form, finds a
 * key's value in a mapping, and builds standalone nodes for writers. Built containers get "!!seq"
 * or "!!map", and every built node keeps tagged false and line and column 0.
 */
#include "config/yaml/yaml_node.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace zendor::config {

namespace {

constexpr std::string_view kLongTagPrefix = "tag:yaml.org,2002:";

// Empty text is never digits, so "0x" alone or a bare sign fails. Base 16 accepts either letter
// case; other bases accept '0' through one below the base.
bool IsDigits(std::string_view text, int base) {
  if (text.empty()) return false;
  return std::all_of(text.begin(), text.end(), [base](char c) {
    if (base == 16) return std::isxdigit(static_cast<unsigned char>(c)) != 0;
    return c >= '0' && c < '0' + base;
  });
}

// Underscores are dropped anywhere before checking, so "1_000" and "0x_1F" count. One leading sign
// is allowed, followed by "0x", "0o" or "0b" with at least one digit, or else plain decimal
// digits.
bool IsInt(std::string_view text) {
  std::string plain;
  std::remove_copy(text.begin(), text.end(), std::back_inserter(plain), '_');
  std::string_view digits = plain;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  // A size above 2 keeps "0x" itself out of this branch. A prefixed value with a wrong digit such
  // as "0b2" fails here and does not fall back to decimal; "09" has no prefix letter and passes as
  // decimal.
  if (digits.size() > 2 && digits[0] == '0') {
    switch (digits[1]) {
      case 'x': return IsDigits(digits.substr(2), 16);
      case 'o': return IsDigits(digits.substr(2), 8);
      case 'b': return IsDigits(digits.substr(2), 2);
    }
  }
  return IsDigits(digits, 10);
}

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)? and the infinities and NaN.
bool IsFloat(std::string_view text) {
  static constexpr std::array<std::string_view, 12> kSpecial = {
      ".inf", ".Inf", ".INF", "+.inf", "+.Inf", "+.INF",
      "-.inf", "-.Inf", "-.INF", ".nan", ".NaN", ".NAN"};
  // Only these exact spellings match, so "inf" without the dot, or ".iNf", is not a float.
  if (std::find(kSpecial.begin(), kSpecial.end(), text) != kSpecial.end()) return true;
  size_t i = 0;
  auto digits = [&] {
    size_t start = i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
    return i > start;
  };
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  // A leading dot needs digits after it, as in ".5". Otherwise digits come first and may be
  // followed by an empty fraction, so "1." is a float.
  if (i < text.size() && text[i] == '.') {
    ++i;
    if (!digits()) return false;
  } else {
    if (!digits()) return false;
    if (i < text.size() && text[i] == '.') {
      ++i;
      digits();
    }
  }
  // An exponent needs digits: "1e" fails and "1e+3" passes.
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (!digits()) return false;
  }
  // Any trailing text, as in "1.5x", makes it no float.
  return i == text.size();
}

// A date or date-time: YYYY-M-D followed by nothing, or by a time.
bool IsTimestamp(std::string_view text) {
  size_t i = 0;
  auto digits = [&](size_t min, size_t max) {
    size_t start = i;
    while (i < text.size() && i - start < max && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
    return i - start >= min;
  };
  // A four-digit year, then a month and a day of one or two digits each: "2001-12-14" and
  // "2001-1-1" pass, "01-12-14" fails.
  if (!digits(4, 4) || i >= text.size() || text[i++] != '-') return false;
  if (!digits(1, 2) || i >= text.size() || text[i++] != '-') return false;
  if (!digits(1, 2)) return false;
  // Past the day, only the next character is checked; the rest of a time is not read.
  return i == text.size() || text[i] == 'T' || text[i] == 't' || text[i] == ' ';
}

}  // namespace

std::string_view ResolvePlainTag(std::string_view text) {
  // Empty text is null, so a key written with no value, "empty:", resolves to !!null.
  if (text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL") {
    return "!!null";
  }
  if (text == "true" || text == "True" || text == "TRUE" || text == "false" ||
      text == "False" || text == "FALSE") {
    return "!!bool";
  }
  // The int check must come before the float check because "10" also fits the float grammar.
  if (IsInt(text)) return "!!int";
  if (IsFloat(text)) return "!!float";
  if (IsTimestamp(text)) return "!!timestamp";
  return "!!str";
}

std::string ShortTag(std::string_view tag) {
  // substr clamps, so a tag shorter than the prefix just compares unequal and is returned
  // unchanged.
  if (tag.substr(0, kLongTagPrefix.size()) == kLongTagPrefix) {
    return "!!" + std::string(tag.substr(kLongTagPrefix.size()));
  }
  return std::string(tag);
}

const YamlNode* MappingValue(const YamlNode& mapping, std::string_view key) {
  if (!mapping.IsMapping()) return nullptr;
  for (std::size_t i = 0; i + 1 < mapping.content.size(); i += 2) {
    // Keys are compared by their text, and the first match wins when a key repeats.
    if (mapping.content[i]->value == key) return mapping.content[i + 1].get();
  }
  return nullptr;
}

YamlNodePtr MakeScalar(std::string value, std::string tag) {
  auto node = std::make_shared<YamlNode>();
  node->kind = YamlKind::Scalar;
  node->value = std::move(value);
  node->tag = std::move(tag);
  return node;
}

// IsNull checks the tag, so the "null" text matters only when written out.
YamlNodePtr MakeNull() { return MakeScalar("null", "!!null"); }

YamlNodePtr MakeBool(bool value) { return MakeScalar(value ? "true" : "false", "!!bool"); }

YamlNodePtr MakeInt(long long value) { return MakeScalar(std::to_string(value), "!!int"); }

YamlNodePtr MakeSequence(std::vector<YamlNodePtr> items) {
  auto node = std::make_shared<YamlNode>();
  node->kind = YamlKind::Sequence;
  node->tag = "!!seq";
  node->content = std::move(items);
  return node;
}

YamlNodePtr MakeMapping(std::vector<YamlNodePtr> entries) {
  auto node = std::make_shared<YamlNode>();
  node->kind = YamlKind::Mapping;
  node->tag = "!!map";
  node->content = std::move(entries);
  return node;
}

}  // namespace zendor::config
