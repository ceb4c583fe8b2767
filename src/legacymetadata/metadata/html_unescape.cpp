#include "legacymetadata/metadata/html_unescape.h"

#include <array>
#include <charconv>
#include <utility>

namespace zendor::legacymetadata::metadata {

namespace {

constexpr std::array<std::pair<std::string_view, char32_t>, 22> kNamed{{
    {"amp", U'&'},     {"lt", U'<'},       {"gt", U'>'},       {"quot", U'"'},
    {"apos", U'\''},   {"nbsp", 0xA0},     {"copy", 0xA9},     {"reg", 0xAE},
    {"deg", 0xB0},     {"middot", 0xB7},   {"laquo", 0xAB},    {"raquo", 0xBB},
    {"times", 0xD7},   {"ndash", 0x2013},  {"mdash", 0x2014},  {"lsquo", 0x2018},
    {"rsquo", 0x2019}, {"ldquo", 0x201C},  {"rdquo", 0x201D},  {"hellip", 0x2026},
    {"trade", 0x2122}, {"euro", 0x20AC},
}};

void AppendUtf8(std::string& out, char32_t c) {
  // Not a character: the replacement character, as browsers decode it.
  if (c == 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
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

// The character of the reference starting after '&' in rest and the length
// it takes (through ';'), or 0 when it is none.
std::size_t Decode(std::string_view rest, char32_t& c) {
  const auto semicolon = rest.find(';');
  if (semicolon == std::string_view::npos || semicolon == 0) return 0;
  const std::string_view name = rest.substr(0, semicolon);
  if (name.front() == '#') {
    std::string_view digits = name.substr(1);
    int base = 10;
    if (!digits.empty() && (digits.front() == 'x' || digits.front() == 'X')) {
      digits.remove_prefix(1);
      base = 16;
    }
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return 0;
    c = value;
    return semicolon + 1;
  }
  for (const auto& [entity, character] : kNamed) {
    if (entity == name) {
      c = character;
      return semicolon + 1;
    }
  }
  return 0;
}

}  // namespace

std::string HtmlUnescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = 0;
    const std::size_t used = text[i] == '&' ? Decode(text.substr(i + 1), c) : 0;
    if (used == 0) {
      out += text[i];
      continue;
    }
    AppendUtf8(out, c);
    i += used;
  }
  return out;
}

}  // namespace zendor::legacymetadata::metadata
