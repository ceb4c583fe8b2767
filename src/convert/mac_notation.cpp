/*
 * Recognises hardware addresses written in colon, dash or dot notation. ParseMacNotation chooses a
 * notation from where the first separator sits, and ParseGroups then checks length, separators and
 * hex digits while building the octet string.
 */
#include "convert/mac_notation.h"

namespace zendor::convert {
namespace {

// These are the only octet counts accepted, matching 6-, 8- and 20-byte addresses.
bool IsOctetCount(std::size_t n) { return n == 6 || n == 8 || n == 20; }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Groups of group_digits hex digits, each followed by separator except the
// last, appended as octets; none on any other shape.
std::optional<std::string> ParseGroups(std::string_view text, std::size_t group_digits,
                                       char separator) {
  const std::size_t stride = group_digits + 1;
  // Every group but the last is followed by a separator, hence size + 1. Example: "0000.5e00.5301"
  // has 14 chars, stride 5, so 15/5 = 3 groups of 4 digits, giving 6 octets.
  if ((text.size() + 1) % stride != 0) return std::nullopt;
  const std::size_t groups = (text.size() + 1) / stride;
  if (!IsOctetCount(groups * group_digits / 2)) return std::nullopt;
  std::string octets;
  for (std::size_t g = 0; g < groups; ++g) {
    const std::size_t start = g * stride;
    // The last group ends at the end of the text, so it is not checked for a separator.
    if (g + 1 < groups && text[start + group_digits] != separator) return std::nullopt;
    for (std::size_t d = 0; d < group_digits; d += 2) {
      const int high = HexDigit(text[start + d]);
      const int low = HexDigit(text[start + d + 1]);
      if (high < 0 || low < 0) return std::nullopt;
      octets += static_cast<char>(high << 4 | low);
    }
  }
  return octets;
}

}  // namespace

std::optional<std::string> ParseMacNotation(std::string_view text) {
  // 14 characters is the shortest accepted form (dot form, 6 octets). It also keeps text[2] and
  // text[4] in range.
  if (text.size() < 14) return std::nullopt;
  // The separator found at text[2] is then required everywhere, so mixed ":" and "-" fail.
  if (text[2] == ':' || text[2] == '-') return ParseGroups(text, 2, text[2]);
  if (text[4] == '.') return ParseGroups(text, 4, '.');
  return std::nullopt;
}

}  // namespace zendor::convert
