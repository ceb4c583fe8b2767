/*
 * Quotes a byte string by walking it one UTF-8 sequence at a time. DecodeRune returns a code point
 * and its width, or an invalid marker with width 1. Quote either hex-escapes that single byte or
 * passes the point and its raw bytes to AppendEscaped. Printable points are copied as their
 * original bytes, so the output stays UTF-8; other points get hex escapes sized to the value.
 * Above U+00FF, printability comes from ICU general categories.
 */
#include "lib/kit/gotext/quote.h"

#include <cstdint>

#include <unicode/uchar.h>

namespace zendor::kit::gotext {
namespace {

constexpr char kHex[] = "0123456789abcdef";
// kInvalid lies above every Unicode code point, so it cannot collide with a decoded value.
constexpr char32_t kInvalid = 0xFFFFFFFF;

// Decodes one UTF-8 sequence at the front of s. Overlong forms, surrogates,
// values above U+10FFFF and truncated sequences are invalid (one byte wide).
char32_t DecodeRune(std::string_view s, std::size_t& width) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(0);
  width = 1;
  if (b0 < 0x80) return b0;
  std::size_t n = 0;
  // lo and hi bound only the second byte. After E0 it must be at least A0, which refuses overlong
  // forms; after ED at most 9F, which refuses surrogates. F0 and F4 set the same bounds against
  // overlong forms and values above U+10FFFF. The lead bytes C0, C1 and F5 and up fall to the
  // invalid branch.
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t r = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2;
    r = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3;
    r = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4;
    r = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return kInvalid;
  }
  // For "a\xc3", the second step sees one byte where two are needed, so it returns invalid with
  // width 1 and the byte prints as \xc3.
  if (s.size() < n) return kInvalid;
  for (std::size_t i = 1; i < n; ++i) {
    const unsigned char b = byte(i);
    // In "\xed\xa0\x80" the second byte A0 exceeds hi 9F. Width stays 1, so each of the three
    // bytes is escaped on its own pass.
    if (b < (i == 1 ? lo : 0x80) || b > (i == 1 ? hi : 0xBF)) return kInvalid;
    r = (r << 6) | (b & 0x3F);
  }
  width = n;
  return r;
}

bool IsPrint(char32_t r) {
  // The Latin-1 range is decided by hand: space through '~', and A1 to FF except the soft hyphen
  // AD. This makes 80 through A0, the no-break space included, non-printable. Above FF, space
  // separators and format characters such as U+2028 or U+200B fall outside the mask and are
  // escaped.
  if (r <= 0xFF) {
    if (r >= 0x20 && r <= 0x7E) return true;
    return r >= 0xA1 && r != 0xAD;
  }
  const auto printable = U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK | U_GC_P_MASK | U_GC_S_MASK;
  return (U_GET_GC_MASK(static_cast<UChar32>(r)) & printable) != 0;
}

void AppendHex(std::string& out, std::uint32_t value, int digits) {
  // Writes digits from the high nibble down, zero-padded to the given count, so 0xA0 with 4 digits
  // gives "00a0".
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
}

void AppendEscaped(std::string& out, char32_t r, std::string_view raw) {
  switch (r) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\v': out += "\\v"; return;
  }
  if (IsPrint(r)) {
    out += raw;
  } else if (r < ' ' || r == 0x7F) {
    out += "\\x";
    AppendHex(out, r, 2);
  } else if (r < 0x10000) {
    out += "\\u";
    AppendHex(out, r, 4);
  } else {
    out += "\\U";
    AppendHex(out, r, 8);
  }
}

}  // namespace

std::string Quote(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    std::size_t width = 0;
    const char32_t r = DecodeRune(text, width);
    // Width is 1 here, so text[0] is exactly the one byte being escaped.
    if (r == kInvalid) {
      out += "\\x";
      AppendHex(out, static_cast<unsigned char>(text[0]), 2);
    } else {
      AppendEscaped(out, r, text.substr(0, width));
    }
    text.remove_prefix(width);
  }
  out += '"';
  return out;
}

}  // namespace zendor::kit::gotext
