#include "influx/line_protocol.h"

#include <array>
#include <charconv>
#include <cmath>
#include <string_view>
#include <type_traits>

namespace zendor::influx {

namespace {

enum Escapes : unsigned char {
  kComma = 1,
  kSpace = 2,
  kEquals = 4,
  kControl = 8,
};

constexpr std::array<unsigned char, 256> MakeTable() {
  std::array<unsigned char, 256> table{};
  table[','] = kComma;
  table[' '] = kSpace;
  table['='] = kEquals;
  table['\n'] = kControl;
  table['\r'] = kControl;
  table['\t'] = kControl;
  table['\f'] = kControl;
  return table;
}
constexpr std::array<unsigned char, 256> kTable = MakeTable();

// Measurements escape commas and spaces; keys and tag values also equal
// signs. Line feeds and the like are written as their backslash forms so that
// a value never breaks its line.
void AppendEscaped(std::string& out, std::string_view text, unsigned char mask) {
  mask |= kControl;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char kind = kTable[static_cast<unsigned char>(text[i])] & mask;
    if (kind == 0) continue;
    out.append(text.data() + start, i - start);
    out.push_back('\\');
    switch (text[i]) {
      case '\n': out.push_back('n'); break;
      case '\r': out.push_back('r'); break;
      case '\t': out.push_back('t'); break;
      case '\f': out.push_back('f'); break;
      default: out.push_back(text[i]);
    }
    start = i + 1;
  }
  out.append(text.data() + start, text.size() - start);
}

void AppendQuoted(std::string& out, std::string_view text) {
  out.push_back('"');
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '"' && text[i] != '\\') continue;
    out.append(text.data() + start, i - start);
    out.push_back('\\');
    out.push_back(text[i]);
    start = i + 1;
  }
  out.append(text.data() + start, text.size() - start);
  out.push_back('"');
}

template <class N>
void AppendNumber(std::string& out, N value) {
  char buffer[32];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

bool IsWritable(const FieldValue& value) {
  const auto* number = std::get_if<double>(&value);
  return number == nullptr || std::isfinite(*number);
}

void AppendValue(std::string& out, const FieldValue& value) {
  std::visit(
      [&out](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::int64_t>) {
          AppendNumber(out, v);
          out.push_back('i');
        } else if constexpr (std::is_same_v<T, std::uint64_t>) {
          AppendNumber(out, v);
          out.push_back('u');
        } else if constexpr (std::is_same_v<T, double>) {
          AppendNumber(out, v);
        } else if constexpr (std::is_same_v<T, bool>) {
          out.append(v ? "true" : "false");
        } else {
          AppendQuoted(out, v);
        }
      },
      value);
}

kit::errors::Error Check(const Point& point) {
  if (point.Measurement.empty()) return kit::errors::New("point has no measurement");
  for (const auto& [key, value] : point.Tags) {
    if (key.empty() || value.empty()) {
      return kit::errors::Errorf("point {}: empty tag key or value", point.Measurement);
    }
  }
  bool any = false;
  for (const auto& [key, value] : point.Fields) {
    if (key.empty()) return kit::errors::Errorf("point {}: empty field key", point.Measurement);
    any = any || IsWritable(value);
  }
  if (!any) return kit::errors::Errorf("point {}: no writable field", point.Measurement);
  return {};
}

}  // namespace

kit::errors::Error AppendLine(std::string& out, const Point& point, std::size_t* dropped_fields) {
  if (auto err = Check(point)) return err;
  AppendEscaped(out, point.Measurement, kComma | kSpace);
  for (const auto& [key, value] : point.Tags) {
    out.push_back(',');
    AppendEscaped(out, key, kComma | kSpace | kEquals);
    out.push_back('=');
    AppendEscaped(out, value, kComma | kSpace | kEquals);
  }
  char separator = ' ';
  for (const auto& [key, value] : point.Fields) {
    if (!IsWritable(value)) {
      ++*dropped_fields;
      continue;
    }
    out.push_back(separator);
    separator = ',';
    AppendEscaped(out, key, kComma | kSpace | kEquals);
    out.push_back('=');
    AppendValue(out, value);
  }
  out.push_back(' ');
  AppendNumber(out, std::chrono::duration_cast<std::chrono::nanoseconds>(
                        point.Time.time_since_epoch())
                        .count());
  out.push_back('\n');
  return {};
}

}  // namespace zendor::influx
