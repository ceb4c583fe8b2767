#include "influx/record_point.h"

#include <cmath>
#include <string>
#include <type_traits>
#include <variant>

#include "lib/kit/gotext/float.h"

namespace zendor::influx {

namespace {

double RoundTo10Decimals(double value) {
  constexpr double kScale = 1e10;
  return std::round(value * kScale) / kScale;
}

std::string TagText(const record::Value& value) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) {
          return v;
        } else if constexpr (std::is_same_v<T, bool>) {
          return v ? "true" : "false";
        } else if constexpr (std::is_same_v<T, double>) {
          return kit::gotext::FormatFloat(v);
        } else if constexpr (std::is_same_v<T, std::monostate>) {
          return "";
        } else {
          return std::to_string(v);
        }
      },
      value);
}

FieldValue PointValue(const record::Value& value) {
  return std::visit(
      [](const auto& v) -> FieldValue {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, double>) {
          return RoundTo10Decimals(v);
        } else if constexpr (std::is_same_v<T, std::monostate>) {
          return std::string();
        } else {
          return v;
        }
      },
      value);
}

bool IsEmpty(const record::Value& value) {
  if (std::holds_alternative<std::monostate>(value)) return true;
  const auto* text = std::get_if<std::string>(&value);
  return text != nullptr && text->empty();
}

}  // namespace

Point ToInflux(const record::Record& record) {
  Point point;
  point.Measurement = record.Name;
  point.Time = record.Time;
  // Room for every field either way: growing the vectors field by field costs more.
  point.Tags.reserve(record.Fields.size());
  point.Fields.reserve(record.Fields.size());
  for (const auto& field : record.Fields) {
    if (!field.Output.Enabled() || IsEmpty(field.Value)) continue;
    if (field.Metric) {
      point.AddField(field.Label, PointValue(field.Value));
      continue;
    }
    std::string text = TagText(field.Value);
    // A trailing backslash would escape the separator after the tag value.
    if (!text.empty() && text.back() == '\\') text.push_back(' ');
    point.AddTag(field.Label, std::move(text));
  }
  return point;
}

}  // namespace zendor::influx
