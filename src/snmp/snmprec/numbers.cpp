/*
 * Parses decimal integers and floats, decodes hex text into bytes and trims surrounding blanks,
 * reporting failures as errors that quote the whole input. The integer parsers first insist on
 * digits only, let std::from_chars convert, then compare the result with a limit derived from the
 * bit width.
 */
#include "snmp/snmprec/numbers.h"

#include <charconv>
#include <limits>

#include <fmt/format.h>

#include "lib/kit/gotext/quote.h"

namespace zendor::snmp::snmprec {

namespace errors = kit::errors;

namespace {

errors::Error Syntax(std::string_view text) {
  return errors::Errorf("parsing {}: invalid syntax", kit::gotext::Quote(text));
}

errors::Error Range(std::string_view text) {
  return errors::Errorf("parsing {}: value out of range", kit::gotext::Quote(text));
}

// An empty text counts as not all digits, so an empty number or one that is only a sign is a
// syntax error.
bool AllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

errors::Result<std::int64_t> ParseInt(std::string_view text, int bits) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (!AllDigits(digits)) return tl::unexpected(Syntax(text));
  std::uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  // A negative value may reach one more than a positive one. With bits 32 the limit is 2147483648
  // after a "-" and 2147483647 otherwise, so "2147483648" is out of range.
  std::uint64_t limit = (std::uint64_t{1} << (bits - 1)) - (negative ? 0 : 1);
  if (ec == std::errc::result_out_of_range || magnitude > limit) return tl::unexpected(Range(text));
  // Unsigned negation wraps to the two's-complement pattern, which the conversion to int64 turns
  // into the negative value, including -2^63 when bits is 64.
  if (negative) return static_cast<std::int64_t>(0 - magnitude);
  return static_cast<std::int64_t>(magnitude);
}

errors::Result<std::uint64_t> ParseUint(std::string_view text, int bits) {
  if (!AllDigits(text)) return tl::unexpected(Syntax(text));
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Shifting a 64-bit value by 64 is undefined, so the 64-bit limit is taken directly.
  std::uint64_t limit = bits == 64 ? std::numeric_limits<std::uint64_t>::max()
                                   : (std::uint64_t{1} << bits) - 1;
  if (ec == std::errc::result_out_of_range || value > limit) return tl::unexpected(Range(text));
  return value;
}

errors::Result<double> ParseFloat(std::string_view text) {
  std::string_view body = text;
  if (body.starts_with('+')) body.remove_prefix(1);
  double value = 0;
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
  // The whole body must be consumed, so an empty body or trailing characters are a syntax error.
  if (body.empty() || end != body.data() + body.size()) return tl::unexpected(Syntax(text));
  if (ec == std::errc::result_out_of_range) return tl::unexpected(Range(text));
  return value;
}

errors::Result<std::string> DecodeHex(std::string_view text) {
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string bytes;
  bytes.reserve(text.size() / 2);
  // Pairs are decoded before the length is checked. "zzz" therefore fails on its first bad digit,
  // while "abc" decodes "ab" and only then fails as odd length.
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    int high = nibble(text[i]);
    int low = nibble(text[i + 1]);
    if (high < 0 || low < 0) {
      char bad = high < 0 ? text[i] : text[i + 1];
      return tl::unexpected(errors::Errorf("invalid hex byte {}", kit::gotext::Quote({&bad, 1})));
    }
    bytes.push_back(static_cast<char>(high << 4 | low));
  }
  if (text.size() % 2 != 0) return tl::unexpected(errors::New("odd length hex string"));
  return bytes;
}

std::string_view TrimSpace(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  std::size_t start = text.find_first_not_of(kSpace);
  // A text made only of blanks, such as " \t", gives an empty view.
  if (start == std::string_view::npos) return {};
  std::size_t end = text.find_last_not_of(kSpace);
  return text.substr(start, end - start + 1);
}

}  // namespace zendor::snmp::snmprec
