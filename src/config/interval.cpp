/*
 * Reads intervals from YAML and JSON and writes them as a YAML mapping. Both text forms go through
 * ParseIntervalText, which turns the delay on. The mapping form starts from a default Interval, so
 * its delay stays off unless given. Every decoded period is checked against ranges::kInterval.
 */
#include "config/interval.h"

#include <nlohmann/json.hpp>

#include "config/ranges.h"
#include "config/yaml/yaml_decode.h"
#include "config/yaml/yaml_error.h"
#include "lib/kit/gotext/duration.h"

namespace zendor::config {

namespace errors = kit::errors;

namespace {

errors::Result<Interval> InRange(Interval interval) {
  if (auto err = CheckRange("interval", interval.Period, ranges::kInterval)) {
    return tl::unexpected(err);
  }
  return interval;
}

errors::Result<Interval> ParseIntervalText(std::string_view text) {
  auto period = kit::gotext::ParseDuration(text);
  if (!period) return tl::unexpected(period.error());
  return InRange(Interval{*period, true});
}

}  // namespace

errors::Result<Interval> DecodeInterval(const YamlNode& node) {
  switch (node.kind) {
    case YamlKind::Scalar:
      return ParseIntervalText(node.value);
    case YamlKind::Mapping: {
      Interval interval;
      // A mapping without a period leaves it at zero, and that value still goes through the range
      // check below.
      auto err = DecodeRecord(
          node, "interval",
          {{"period", [&](const YamlNode& v) { return Assign(DecodeDuration(v), interval.Period); }},
           {"delay", [&](const YamlNode& v) { return Assign(DecodeBool(v), interval.Delay); }}});
      if (err) return tl::unexpected(err);
      return InRange(interval);
    }
    default:
      return tl::unexpected(
          NodeErrorf(node, "invalid interval node: {}", static_cast<int>(node.kind)));
  }
}

errors::Result<Interval> IntervalFromJson(const nlohmann::json& value) {
  // Only strings are accepted, and any other value fails with its JSON type name, such as
  // "number".
  if (!value.is_string()) {
    return tl::unexpected(
        errors::Errorf("json: cannot read {} as an interval", value.type_name()));
  }
  return ParseIntervalText(value.get_ref<const std::string&>());
}

YamlNodePtr EncodeInterval(const Interval& interval) {
  return MakeMapping({MakeScalar("period"),
                      MakeScalar(kit::gotext::FormatDuration(interval.Period)),
                      MakeScalar("delay"), MakeBool(interval.Delay)});
}

}  // namespace zendor::config
