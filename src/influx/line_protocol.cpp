#include "influx/line_protocol.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>

#include "lib/kit/utf8/utf8.h"

namespace zendor::influx {

namespace {

enum Escapes : unsigned char {
  kComma = 1,
  kSpace = 2,
  kEquals = 4,
  kQuote = 8,
};

constexpr std::array<unsigned char, 256> MakeTable() {
  std::array<unsigned char, 256> table{};
  table[','] = kComma;
  table[' '] = kSpace;
  table['='] = kEquals;
  table['"'] = kQuote;
  table['\\'] = kQuote;
  return table;
}
constexpr std::array<unsigned char, 256> kTable = MakeTable();

// The most bytes one text byte can take when written: "\xHH".
constexpr std::size_t kMaxEscape = 4;

// The longest texts of the number forms: "-9223372036854775808",
// "18446744073709551615", "-1.7976931348623157e+308"; plus a type suffix.
constexpr std::size_t kMaxNumber = 25;

// Byte-parallel tests on eight bytes at once; each is exact as to whether
// any byte matches.
constexpr std::uint64_t kOnes = 0x0101010101010101u;
constexpr std::uint64_t kHigh = 0x8080808080808080u;

constexpr std::uint64_t HasByte(std::uint64_t word, unsigned char byte) {
  const std::uint64_t x = word ^ (kOnes * byte);
  return (x - kOnes) & ~x & kHigh;
}

constexpr std::uint64_t HasLess(std::uint64_t word, unsigned char bound) {
  return (word - kOnes * bound) & ~word & kHigh;
}

// Whether a word may hold a byte that is not copied as it is: a control
// character, a byte of a multi-byte sequence (checked as UTF-8), or a byte of
// the context's own escapes.
constexpr bool MayEscape(std::uint64_t word, bool equals) {
  std::uint64_t hits = HasByte(word, ',') | HasByte(word, ' ') | HasLess(word, 0x20) |
                       HasByte(word, 0x7F) | (word & kHigh);
  if (equals) hits |= HasByte(word, '=');
  return hits != 0;
}

constexpr bool MayQuote(std::uint64_t word) {
  return (HasByte(word, '"') | HasByte(word, '\\') | HasLess(word, 0x20) | HasByte(word, 0x7F) |
          (word & kHigh)) != 0;
}

// Whether a text may hold a byte that test finds. Texts shorter than a word
// are gathered into one with overlapping loads and padding that no test finds.
template <class Test>
bool AnyWord(std::string_view text, Test test) {
  const char* data = text.data();
  const std::size_t size = text.size();
  std::uint64_t word = kOnes * 'a';
  if (size >= 8) {
    for (std::size_t i = 0; i + 8 < size; i += 8) {
      std::memcpy(&word, data + i, 8);
      if (test(word)) return true;
    }
    std::memcpy(&word, data + size - 8, 8);
  } else if (size >= 4) {
    std::uint32_t head;
    std::uint32_t tail;
    std::memcpy(&head, data, 4);
    std::memcpy(&tail, data + size - 4, 4);
    word = head | (std::uint64_t{tail} << 32);
  } else if (size > 0) {
    std::memcpy(&word, data, 1);
    std::memcpy(reinterpret_cast<char*>(&word) + 1, data + size / 2, 1);
    std::memcpy(reinterpret_cast<char*>(&word) + 2, data + size - 1, 1);
  }
  return test(word);
}

// Copies a text with the same overlapping moves.
char* CopyText(char* out, std::string_view text) {
  const char* data = text.data();
  const std::size_t size = text.size();
  if (size >= 8) {
    for (std::size_t i = 0; i + 8 < size; i += 8) std::memcpy(out + i, data + i, 8);
    std::memcpy(out + size - 8, data + size - 8, 8);
  } else if (size >= 4) {
    std::memcpy(out, data, 4);
    std::memcpy(out + size - 4, data + size - 4, 4);
  } else if (size > 0) {
    out[0] = data[0];
    out[size / 2] = data[size / 2];
    out[size - 1] = data[size - 1];
  }
  return out + size;
}

// Line protocol has no escape for a control character or a byte that is not
// UTF-8, and a raw one would break the line or the reader: line feeds and
// the like are written as their backslash forms, every other such byte as
// "\xHH". Measurements also escape commas and spaces; keys and tag values
// equal signs too; string field values double quotes and backslashes.
char* WriteEscapedBytes(char* out, std::string_view text, unsigned char mask) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      char32_t code_point = 0;
      const std::size_t size = kit::utf8::SequenceAt(text, i, &code_point);
      if (size != 0) {
        std::memcpy(out, text.data() + i, size);
        out += size;
        i += size;
        continue;
      }
    }
    ++i;
    if (c >= 0x20 && c != 0x7F && c < 0x80) {
      if ((kTable[c] & mask) != 0) *out++ = '\\';
      *out++ = static_cast<char>(c);
      continue;
    }
    *out++ = '\\';
    switch (c) {
      case '\n': *out++ = 'n'; break;
      case '\r': *out++ = 'r'; break;
      case '\t': *out++ = 't'; break;
      case '\f': *out++ = 'f'; break;
      default:
        *out++ = 'x';
        *out++ = kDigits[c >> 4];
        *out++ = kDigits[c & 0xF];
    }
  }
  return out;
}

// Most texts need no escape at all: they are checked and copied a word at a
// time.
char* WriteEscaped(char* out, std::string_view text, bool equals) {
  if (AnyWord(text, [equals](std::uint64_t word) { return MayEscape(word, equals); })) {
    return WriteEscapedBytes(out, text, kComma | kSpace | (equals ? kEquals : 0));
  }
  return CopyText(out, text);
}

char* WriteQuoted(char* out, std::string_view text) {
  *out++ = '"';
  out = AnyWord(text, MayQuote) ? WriteEscapedBytes(out, text, kQuote) : CopyText(out, text);
  *out++ = '"';
  return out;
}

template <class N>
char* WriteNumber(char* out, N value) {
  return std::to_chars(out, out + kMaxNumber, value).ptr;
}

bool IsWritable(const FieldValue& value) {
  const auto* number = std::get_if<double>(&value);
  return number == nullptr || std::isfinite(*number);
}

char* WriteValue(char* out, const FieldValue& value) {
  return std::visit(
      [out](const auto& v) mutable {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::int64_t>) {
          out = WriteNumber(out, v);
          *out++ = 'i';
        } else if constexpr (std::is_same_v<T, std::uint64_t>) {
          out = WriteNumber(out, v);
          *out++ = 'u';
        } else if constexpr (std::is_same_v<T, double>) {
          out = WriteNumber(out, v);
        } else if constexpr (std::is_same_v<T, bool>) {
          const std::string_view text = v ? "true" : "false";
          std::memcpy(out, text.data(), text.size());
          out += text.size();
        } else {
          out = WriteQuoted(out, v);
        }
        return out;
      },
      value);
}

// Checks that the point can be encoded and gives the most bytes its line may
// take: every text escaped in full, every number at its longest.
kit::errors::Result<std::size_t> CheckedBound(const Point& point) {
  if (point.Measurement.empty()) return tl::unexpected(kit::errors::New("point has no measurement"));
  std::size_t bound = kMaxEscape * point.Measurement.size() + 2 + kMaxNumber;  // " <time>\n"
  for (const auto& [key, value] : point.Tags) {
    if (key.empty() || value.empty()) {
      return tl::unexpected(
          kit::errors::Errorf("point {}: empty tag key or value", point.Measurement));
    }
    bound += kMaxEscape * (key.size() + value.size()) + 2;
  }
  bool any = false;
  for (const auto& [key, value] : point.Fields) {
    if (key.empty()) {
      return tl::unexpected(kit::errors::Errorf("point {}: empty field key", point.Measurement));
    }
    any = any || IsWritable(value);
    const auto* text = std::get_if<std::string>(&value);
    bound += kMaxEscape * key.size() + 2 + (text != nullptr ? kMaxEscape * text->size() + 2 : kMaxNumber);
  }
  if (!any) return tl::unexpected(kit::errors::Errorf("point {}: no writable field", point.Measurement));
  return bound;
}

}  // namespace

void AppendEscaped(std::string& out, std::string_view text, bool equals) {
  const std::size_t start = out.size();
  out.resize(start + kMaxEscape * text.size());
  char* end = WriteEscaped(out.data() + start, text, equals);
  out.resize(static_cast<std::size_t>(end - out.data()));
}

void AppendQuoted(std::string& out, std::string_view text) {
  const std::size_t start = out.size();
  out.resize(start + kMaxEscape * text.size() + 2);
  char* end = WriteQuoted(out.data() + start, text);
  out.resize(static_cast<std::size_t>(end - out.data()));
}

kit::errors::Error AppendLine(std::string& out, const Point& point, std::size_t* dropped_fields) {
  auto bound = CheckedBound(point);
  if (!bound) return bound.error();
  const std::size_t start = out.size();
  // Written in place through a pointer; the slack is cut off at the end.
  out.resize(start + *bound);
  char* p = out.data() + start;
  p = WriteEscaped(p, point.Measurement, false);
  for (const auto& [key, value] : point.Tags) {
    *p++ = ',';
    p = WriteEscaped(p, key, true);
    *p++ = '=';
    p = WriteEscaped(p, value, true);
  }
  char separator = ' ';
  for (const auto& [key, value] : point.Fields) {
    if (!IsWritable(value)) {
      ++*dropped_fields;
      continue;
    }
    *p++ = separator;
    separator = ',';
    p = WriteEscaped(p, key, true);
    *p++ = '=';
    p = WriteValue(p, value);
  }
  *p++ = ' ';
  p = WriteNumber(p, std::chrono::duration_cast<std::chrono::nanoseconds>(
                         point.Time.time_since_epoch())
                         .count());
  *p++ = '\n';
  out.resize(static_cast<std::size_t>(p - out.data()));
  return {};
}

}  // namespace zendor::influx
