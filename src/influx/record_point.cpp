#include "influx/record_point.h"

#include <cmath>
#include <string>
#include <type_traits>
#include <variant>

#include "lib/kit/gotext/float.h"
#include "lib/kit/gotext/time.h"

namespace zendor::influx {

namespace {

double RoundTo10Decimals(double value) {
  constexpr double kScale = 1e10;
  const double scaled = value * kScale;
  // From 2^52 on a double holds no fraction, so rounding changes nothing, and
  // dividing back could move the value; a large value even overflows.
  if (!(std::fabs(scaled) < 0x1p52)) return value;
  return std::round(scaled) / kScale;
}

// The text of a value that line protocol has no type of its own for: a byte
// string's bytes (escaped when written), an address's text form, a point in
// time as "2006-01-02 15:04:05.999999999 -0700 MST".
template <class T>
std::string KindText(const T& v) {
  if constexpr (std::is_same_v<T, record::Bytes>) {
    return v.Data;
  } else if constexpr (std::is_same_v<T, record::Boxed<kit::gotext::Time>>) {
    return kit::gotext::TimeString(*v);
  } else if constexpr (std::is_same_v<T, record::Boxed<kit::netaddr::IpAddr>>) {
    return v->String();
  } else {
    return v.String();
  }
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
        } else if constexpr (std::is_arithmetic_v<T>) {
          return std::to_string(v);
        } else {
          return KindText(v);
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
        } else if constexpr (std::is_arithmetic_v<T> || std::is_same_v<T, std::string>) {
          return v;
        } else {
          return KindText(v);
        }
      },
      value);
}

// Absent values and those whose text is empty: an empty tag value cannot be
// written at all.
bool IsEmpty(const record::Value& value) {
  if (std::holds_alternative<std::monostate>(value)) return true;
  if (const auto* text = std::get_if<std::string>(&value)) return text->empty();
  if (const auto* bytes = std::get_if<record::Bytes>(&value)) return bytes->Data.empty();
  if (const auto* mac = std::get_if<kit::netaddr::HardwareAddr>(&value)) return mac->Bytes.empty();
  return false;
}

}  // namespace

Point ToInflux(const record::Record& record) {
  Point point;
  // Room for every field either way: growing the vectors field by field costs more.
  point.Tags.reserve(record.Fields.size());
  point.Fields.reserve(record.Fields.size());
  ToInflux(record, point);
  return point;
}

void ToInflux(const record::Record& record, Point& point) {
  point.Measurement = record.Name;
  point.Time = record.Time;
  point.Tags.clear();
  point.Fields.clear();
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
}

}  // namespace zendor::influx
