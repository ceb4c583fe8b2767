/*
 * Formats doubles in two styles. A finite value is first reduced to its shortest round-trip digits
 * and decimal exponent using std::to_chars in scientific form. Those digits are then laid out
 * either with an exponent or as a plain decimal. FormatFloat and FormatJSONFloat differ only in
 * when they choose the exponent form and how far they pad its digits. NaN and the infinities skip
 * the decimal step entirely.
 */
#include "lib/kit/gotext/float.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace zendor::kit::gotext {
namespace {

// The shortest round-trip digits of a finite value and its decimal exponent:
// value = 0.d1d2d3... * 10^(exponent+1), sign apart.
struct Decimal {
  bool negative = false;
  std::string digits;
  int exponent = 0;
};

Decimal ShortestDecimal(double value) {
  char buf[64];
  // With no precision given, to_chars in scientific format writes the shortest digits that read
  // back exactly, for example 3.14 as "3.14e+00"; 64 bytes hold any double.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view text(buf, static_cast<std::size_t>(end - buf));
  Decimal d;
  if (text.front() == '-') {
    d.negative = true;
    text.remove_prefix(1);
  }
  // For "-1.5e+300" this yields negative, digits "15" and exponent 300; atoi reads the exponent's
  // sign itself.
  const auto e = text.find('e');
  for (char c : text.substr(0, e)) {
    if (c != '.') d.digits += c;
  }
  d.exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
  return d;
}

// The padding width sets the exponent style: 2 gives "1e-05" and 1 gives "1e-7". A single digit
// gets no decimal point.
std::string ExponentForm(const Decimal& d, int min_exponent_digits) {
  std::string out = d.negative ? "-" : "";
  out += d.digits[0];
  if (d.digits.size() > 1) {
    out += '.';
    out.append(d.digits, 1);
  }
  out += 'e';
  out += d.exponent < 0 ? '-' : '+';
  std::string exponent = std::to_string(std::abs(d.exponent));
  if (static_cast<int>(exponent.size()) < min_exponent_digits) {
    exponent.insert(0, static_cast<std::size_t>(min_exponent_digits) - exponent.size(), '0');
  }
  return out + exponent;
}

// Traces: digits "15" with exponent -3 give "0." plus 2 zeros plus "15", that is "0.0015". With
// exponent 2 there are 3 whole places, so "150". With exponent 0, "314" splits after 1 digit into
// "3.14".
std::string PlainForm(const Decimal& d) {
  std::string out = d.negative ? "-" : "";
  const int size = static_cast<int>(d.digits.size());
  if (d.exponent < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-d.exponent - 1), '0');
    return out + d.digits;
  }
  const int whole = d.exponent + 1;
  if (size <= whole) {
    out += d.digits;
    out.append(static_cast<std::size_t>(whole - size), '0');
    return out;
  }
  out.append(d.digits, 0, static_cast<std::size_t>(whole));
  out += '.';
  out.append(d.digits, static_cast<std::size_t>(whole));
  return out;
}

std::string NonFinite(double value) {
  if (std::isnan(value)) return "NaN";
  return value > 0 ? "+Inf" : "-Inf";
}

}  // namespace

std::string FormatFloat(double value) {
  if (!std::isfinite(value)) return NonFinite(value);
  const Decimal d = ShortestDecimal(value);
  // The exponent from to_chars decides the form: 1e-5 has exponent -5 and 1e6 has exponent 6, so
  // both get the exponent form.
  if (d.exponent < -4 || d.exponent >= 6) return ExponentForm(d, 2);
  return PlainForm(d);
}

std::string FormatJSONFloat(double value) {
  if (!std::isfinite(value)) return NonFinite(value);
  const double magnitude = std::abs(value);
  const Decimal d = ShortestDecimal(value);
  // The choice depends on the magnitude, not the decimal exponent. Zero is excluded because 0 <
  // 1e-6 would otherwise print "0e+0" instead of "0".
  if (magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21)) return ExponentForm(d, 1);
  return PlainForm(d);
}

}  // namespace zendor::kit::gotext
