#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "common/numeric_variation.h"
#include "lib/kit/errors/error.h"

namespace zendor::snmp::snmprec {

// One line of the variation definitions file: records under OIDPrefix get a
// fresh copy of Variation.
struct VariationRule {
  std::vector<std::int64_t> OIDPrefix;
  std::shared_ptr<const common::NumericVariation> Variation;
};

// The parameters after "numeric," ("min=1,max=9,initial=3,offset=2").
kit::errors::Result<std::unique_ptr<common::NumericVariation>> ParseNumericVariation(
    std::string_view text);

// "numeric" or "numeric," with parameters; else "unsupported variant: <v>".
kit::errors::Result<std::unique_ptr<common::NumericVariation>> ParseVariant(
    std::string_view variant);

// Lines "oid|tag:variant" in file order; blank lines and "#" comments are
// skipped.
kit::errors::Result<std::vector<VariationRule>> ParseVariationRules(std::string_view text);

// The rule with the longest prefix of oid, the first of equal length; null
// when none matches.
const VariationRule* FindMatchingVariationRule(const std::vector<VariationRule>& rules,
                                               const std::vector<std::int64_t>& oid);

}  // namespace zendor::snmp::snmprec
