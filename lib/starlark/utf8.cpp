/*
 * Encodes code points as UTF-8 and decodes them one at a time, turning each malformed byte into
 * U+FFFD. ValidUtf8 uses this to rebuild any byte string as well-formed text.
 */
#include "lib/starlark/utf8.h"

namespace starlark {

// Chooses the shortest form by range: 0xE9 is below 0x800, so it becomes the two bytes 0xC3 0xA9.
void AppendUtf8(std::string& out, uint32_t r) {
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

uint32_t DecodeUtf8(std::string_view s, size_t i, size_t& size) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = byte(i);
  size = 1;
  if (c < 0x80) return c;
  int n;
  uint32_t r;
  uint32_t min;
  if ((c & 0xE0) == 0xC0) {
    n = 1, r = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    n = 2, r = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    n = 3, r = c & 0x07, min = 0x10000;
  } else {
    return 0xFFFD;
  }
  for (int k = 1; k <= n; ++k) {
    if (i + k >= s.size() || (byte(i + k) & 0xC0) != 0x80) return 0xFFFD;
    r = (r << 6) | (byte(i + k) & 0x3F);
  }
  // Overlong forms such as 0xC0 0x80 for 0, values past 0x10FFFF and surrogates are all rejected.
  // size stays 1, so the caller resumes at the next byte.
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return 0xFFFD;
  size = static_cast<size_t>(n) + 1;
  return r;
}

std::string ValidUtf8(std::string_view s) {
  std::string out;
  for (size_t i = 0, size = 0; i < s.size(); i += size) AppendUtf8(out, DecodeUtf8(s, i, size));
  return out;
}

}  // namespace starlark
