/*
 * Parses the variation definitions text into rules and picks the rule for a given OID.
 * ParseVariationRules reads each line's dotted OID into integers and hands the text after the
 * colon to ParseVariant. ParseVariant builds a default NumericVariation or passes the parameters
 * on to ParseNumericVariation. FindMatchingVariationRule scans the parsed rules for the longest
 * matching prefix. The first error stops parsing and is returned; rule-file errors carry the line
 * number.
 */
#include "snmp/snmprec/variation.h"

#include <algorithm>

#include "lib/kit/gotext/quote.h"
#include "snmp/snmprec/numbers.h"

namespace zendor::snmp::snmprec {

namespace errors = kit::errors;
using kit::gotext::Quote;

namespace {

// Keeps empty pieces: "a,,b" gives "a", "", "b", and an empty text gives one empty piece. Every
// piece points into text's storage.
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  while (true) {
    std::size_t at = text.find(separator);
    pieces.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return pieces;
    text.remove_prefix(at + 1);
  }
}

}  // namespace

errors::Result<std::unique_ptr<common::NumericVariation>> ParseVariant(std::string_view variant) {
  if (variant == "numeric") return std::make_unique<common::NumericVariation>();
  // The 8 skipped characters are "numeric,", so "numeric," alone passes an empty text and yields a
  // default variation.
  if (variant.starts_with("numeric,")) return ParseNumericVariation(variant.substr(8));
  return tl::unexpected(errors::Errorf("unsupported variant: {}", variant));
}

errors::Result<std::unique_ptr<common::NumericVariation>> ParseNumericVariation(
    std::string_view text) {
  auto variation = std::make_unique<common::NumericVariation>();
  // Without this, an empty text would split into one empty piece and fail as an invalid parameter
  // format.
  if (text.empty()) return variation;
  // A repeated key overwrites the earlier one, so "min=1,min=2" leaves Min at 2. The value is
  // parsed before the key is checked, so "foo=x" fails as an invalid numeric value, not as an
  // unknown parameter.
  for (std::string_view piece : Split(text, ',')) {
    std::string_view trimmed = TrimSpace(piece);
    std::size_t equals = trimmed.find('=');
    if (equals == std::string_view::npos) {
      return tl::unexpected(errors::Errorf("invalid parameter format: {}", Quote(piece)));
    }
    std::string_view key = TrimSpace(trimmed.substr(0, equals));
    std::string_view value = TrimSpace(trimmed.substr(equals + 1));
    auto number = ParseFloat(value);
    if (!number) {
      return tl::unexpected(errors::Errorf("invalid numeric value for {}: {}", key, Quote(value)));
    }
    if (key == "min") {
      variation->Min = *number;
    } else if (key == "max") {
      variation->Max = *number;
    } else if (key == "initial") {
      variation->Initial = *number;
    } else if (key == "offset") {
      variation->Offset = *number;
    } else {
      return tl::unexpected(errors::Errorf("unknown parameter: {}", key));
    }
  }
  return variation;
}

errors::Result<std::vector<VariationRule>> ParseVariationRules(std::string_view text) {
  std::vector<VariationRule> rules;
  int number = 0;
  // number counts skipped blank and comment lines too, so messages give the line's position in the
  // text, starting at 1.
  for (std::string_view raw : Split(text, '\n')) {
    ++number;
    std::string_view line = TrimSpace(raw);
    if (line.empty() || line.starts_with('#')) continue;
    std::size_t bar = line.find('|');
    if (bar == std::string_view::npos) {
      return tl::unexpected(errors::Errorf(
          "variation rule line {}: expected format 'oid|tag:variant', got {}", number, Quote(line)));
    }
    std::string_view oid = TrimSpace(line.substr(0, bar));
    VariationRule rule;
    // A leading or doubled dot yields an empty part, which goes to ParseInt like any other.
    for (std::string_view part : Split(oid, '.')) {
      auto value = ParseInt(part, 64);
      if (!value) {
        return tl::unexpected(errors::Errorf("variation rule line {}: invalid OID part {} in {}",
                                             number, Quote(part), Quote(oid)));
      }
      rule.OIDPrefix.push_back(*value);
    }
    std::string_view spec = TrimSpace(line.substr(bar + 1));
    std::size_t colon = spec.find(':');
    if (colon == std::string_view::npos) {
      return tl::unexpected(errors::Errorf(
          "variation rule line {}: expected tag:variant format, got {}", number, Quote(spec)));
    }
    // The tag before the colon is not checked; only the variant after it is parsed.
    auto variation = ParseVariant(spec.substr(colon + 1));
    if (!variation) {
      return tl::unexpected(errors::Errorf("variation rule line {}: {}", number, variation.error()));
    }
    rule.Variation = std::move(*variation);
    rules.push_back(std::move(rule));
  }
  return rules;
}

const VariationRule* FindMatchingVariationRule(const std::vector<VariationRule>& rules,
                                               const std::vector<std::int64_t>& oid) {
  const VariationRule* best = nullptr;
  for (const VariationRule& rule : rules) {
    // Longer prefixes cannot match, and this check keeps std::equal within oid.
    if (rule.OIDPrefix.size() > oid.size()) continue;
    if (!std::equal(rule.OIDPrefix.begin(), rule.OIDPrefix.end(), oid.begin())) continue;
    if (best == nullptr || rule.OIDPrefix.size() > best->OIDPrefix.size()) best = &rule;
  }
  return best;
}

}  // namespace zendor::snmp::snmprec
