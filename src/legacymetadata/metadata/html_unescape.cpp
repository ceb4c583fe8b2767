#include "legacymetadata/metadata/html_unescape.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>

#include "legacymetadata/metadata/html_entities.h"

namespace zendor::legacymetadata::metadata {

namespace {

// What HTML5 makes of the numeric references 0x80 to 0x9F: the characters of
// windows-1252 at those places (0 where it keeps the number).
constexpr std::array<char32_t, 32> kC1{
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The character a numeric reference stands for, as HTML5 maps it.
char32_t NumericCharacter(std::uint32_t value) {
  if (value >= 0x80 && value <= 0x9F && kC1[value - 0x80] != 0) return kC1[value - 0x80];
  if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0xFFFD;
  return value;
}

// A numeric reference after "&#" in rest: digits, then an optional ';'.
// Appends its character and returns the length it takes, or 0 without digits.
std::size_t DecodeNumeric(std::string_view rest, std::string& out) {
  const bool hex = !rest.empty() && (rest.front() == 'x' || rest.front() == 'X');
  std::size_t i = hex ? 1 : 0;
  const std::size_t first_digit = i;
  std::uint32_t value = 0;
  for (; i < rest.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(rest[i]);
    if (!(hex ? std::isxdigit(c) : std::isdigit(c))) break;
    const std::uint32_t digit = std::isdigit(c) ? c - '0' : std::tolower(c) - 'a' + 10;
    // Saturates past the last character: any longer number is none.
    value = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(std::uint64_t{value} * (hex ? 16 : 10) + digit, 0x110000));
  }
  if (i == first_digit) return 0;
  if (i < rest.size() && rest[i] == ';') ++i;
  AppendUtf8(out, NumericCharacter(value));
  return i;
}

const NamedReference* FindNamed(std::string_view name) {
  const auto table = NamedReferences();
  auto it = std::lower_bound(
      table.begin(), table.end(), name,
      [](const NamedReference& r, std::string_view n) { return r.name < n; });
  return it != table.end() && it->name == name ? &*it : nullptr;
}

// A named reference after '&' in rest: the longest name of the table that
// the letters and digits there start with, whole with their ';', or else a
// name that HTML5 takes without one. Appends its characters and returns the
// length it takes, or 0 when none matches.
std::size_t DecodeNamed(std::string_view rest, std::string& out) {
  std::size_t letters = 0;
  while (letters < rest.size() && std::isalnum(static_cast<unsigned char>(rest[letters]))) {
    ++letters;
  }
  const std::size_t whole = letters < rest.size() && rest[letters] == ';' ? letters + 1 : letters;
  for (std::size_t length = whole; length >= 2; --length) {
    if (const NamedReference* found = FindNamed(rest.substr(0, length))) {
      AppendUtf8(out, found->first);
      if (found->second != 0) AppendUtf8(out, found->second);
      return length;
    }
  }
  return 0;
}

}  // namespace

std::string HtmlUnescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '&') {
      out += text[i];
      continue;
    }
    const std::string_view rest = text.substr(i + 1);
    std::size_t used = 0;
    if (!rest.empty() && rest.front() == '#') {
      used = DecodeNumeric(rest.substr(1), out);
      if (used != 0) ++used;
    } else {
      used = DecodeNamed(rest, out);
    }
    if (used == 0) {
      out += '&';
      continue;
    }
    i += used;
  }
  return out;
}

}  // namespace zendor::legacymetadata::metadata
