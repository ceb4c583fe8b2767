#include "record/record.h"

#include <cmath>
#include <type_traits>

#include "lib/kit/gotext/float.h"

namespace zendor::record {

namespace {

double RoundTo10Decimals(double value) {
  constexpr double kScale = 1e10;
  return std::round(value * kScale) / kScale;
}

std::string TagText(const Value& value) {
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

influx::FieldValue PointValue(const Value& value) {
  return std::visit(
      [](const auto& v) -> influx::FieldValue {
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

bool IsEmpty(const Value& value) {
  if (std::holds_alternative<std::monostate>(value)) return true;
  const auto* text = std::get_if<std::string>(&value);
  return text != nullptr && text->empty();
}

// Decodes the code point at text[i] and advances i; U+FFFD for an invalid sequence.
char32_t NextCodePoint(std::string_view text, std::size_t& i) {
  constexpr char32_t kReplacement = 0xFFFD;
  const auto lead = static_cast<unsigned char>(text[i]);
  if (lead < 0x80) {
    ++i;
    return lead;
  }
  std::size_t length = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, cp = lead & 0x1F, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, cp = lead & 0x0F, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, cp = lead & 0x07, min = 0x10000;
  } else {
    ++i;
    return kReplacement;
  }
  if (i + length > text.size()) {
    ++i;
    return kReplacement;
  }
  for (std::size_t k = 1; k < length; ++k) {
    const auto byte = static_cast<unsigned char>(text[i + k]);
    if ((byte & 0xC0) != 0x80) {
      ++i;
      return kReplacement;
    }
    cp = (cp << 6) | (byte & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return kReplacement;
  }
  i += length;
  return cp;
}

}  // namespace

bool Record::IsExportable() const {
  if (ShouldDrop) return false;
  for (const auto& field : Fields) {
    if (field.Metric) return true;
  }
  return false;
}

influx::Point Record::ToInflux() const {
  influx::Point point;
  point.Measurement = Name;
  point.Time = Time;
  for (const auto& field : Fields) {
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

std::int32_t HashString(std::string_view text) {
  std::uint32_t hash = 0;
  for (std::size_t i = 0; i < text.size();) {
    hash = 31 * hash + static_cast<std::uint32_t>(NextCodePoint(text, i));
  }
  return static_cast<std::int32_t>(hash);
}

}  // namespace zendor::record
