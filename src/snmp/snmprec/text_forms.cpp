/*
 * Decodes two text forms of snmprec values into raw bytes: backslash-escaped strings and IPv4
 * addresses. Bad input gives an error result that names the offending character or the syntax
 * problem.
 */
#include "snmp/snmprec/text_forms.h"

#include "lib/kit/gotext/quote.h"

namespace zendor::snmp::snmprec {

namespace errors = kit::errors;

namespace {

// The value of a hex digit in either case, or -1 for any other character.
int Nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The byte a one-character escape stands for, or -1.
int SimpleEscape(char c) {
  switch (c) {
    case '\\': return '\\';
    case '\'': return '\'';
    case '"': return '"';
    case 'a': return '\a';
    case 'b': return '\b';
    case 'f': return '\f';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    case 'v': return '\v';
    default: return -1;
  }
}

}  // namespace

errors::Result<std::string> DecodeEscaped(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      bytes += text[i];
      continue;
    }
    // A backslash at the very end escapes nothing and is dropped, as the
    // simulator does.
    if (++i == text.size()) break;
    const char escaped = text[i];
    if (escaped != 'x') {
      const int byte = SimpleEscape(escaped);
      if (byte < 0) {
        return tl::unexpected(
            errors::Errorf("unknown escape character {}", kit::gotext::Quote({&escaped, 1})));
      }
      bytes += static_cast<char>(byte);
      continue;
    }
    // So is an incomplete \x at the end.
    if (i + 2 >= text.size()) break;
    const int high = Nibble(text[i + 1]);
    const int low = Nibble(text[i + 2]);
    if (high < 0 || low < 0) {
      const char bad = high < 0 ? text[i + 1] : text[i + 2];
      return tl::unexpected(errors::Errorf("invalid hex byte {}", kit::gotext::Quote({&bad, 1})));
    }
    // The high digit fills the top four bits: "\x7f" gives 7<<4|15 = 127.
    bytes += static_cast<char>(high << 4 | low);
    // Skips the two digits; the loop's ++i then moves past the second one.
    i += 2;
  }
  return bytes;
}

errors::Result<std::string> PlainIPv4Bytes(std::string_view text) {
  // Any four-character text is taken as the raw address bytes before the dotted form is tried.
  if (text.size() == 4) return std::string(text);
  const auto bad = [] { return tl::unexpected(errors::New("bad IP address syntax")); };
  std::string bytes;
  while (true) {
    const std::size_t dot = text.find('.');
    const std::string_view part = text.substr(0, dot);
    // Rejects empty parts, as in "1..2" or a trailing dot, and any fifth part.
    if (part.empty() || bytes.size() == 4) return bad();
    int number = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return bad();
      number = number * 10 + (c - '0');
      // Checked after each digit, so long parts fail before they can overflow. Leading zeros pass,
      // so "010" gives 10.
      if (number > 255) return bad();
    }
    bytes += static_cast<char>(number);
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  // Fewer than four parts, as in "1.2.3", fail here.
  if (bytes.size() != 4) return bad();
  return bytes;
}

}  // namespace zendor::snmp::snmprec
