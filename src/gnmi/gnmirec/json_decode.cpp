/*
 * Decodes single JSON values and decimal texts into C++ values, producing error texts in the shape
 * of Go's json and strconv packages so failures read the same as the recorder's. FindFolded gives
 * ASCII case-insensitive member lookup. The Decode* functions check the nlohmann value kind before
 * extracting and report wrong kinds through TypeMismatch. The Parse* functions read text with
 * std::from_chars and sort failures into syntax and range errors through SyntaxError. Base64Decode
 * accepts only the standard padded alphabet.
 */
#include "gnmi/gnmirec/json_decode.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "lib/kit/gotext/bool.h"
#include "lib/kit/gotext/quote.h"

namespace zendor::gnmi::gnmirec {

namespace errors = kit::errors;

namespace {

// Lowers each byte with std::tolower before comparing, so only letter case is ignored; a length
// difference fails at once.
bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// Names a JSON kind the way the error texts do; every numeric kind (signed, unsigned, floating)
// and any other remaining type fall to "number".
std::string_view KindOf(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "bool";
    case Json::value_t::string: return "string";
    case Json::value_t::array: return "array";
    case Json::value_t::object: return "object";
    default: return "number";
  }
}

// range picks "value out of range" over "invalid syntax"; the quoted text is the caller's full
// input, including any sign stripped before parsing.
errors::Error SyntaxError(std::string_view function, std::string_view text, bool range) {
  return errors::Errorf("strconv.{}: parsing {}: {}", function, kit::gotext::Quote(text),
                        range ? "value out of range" : "invalid syntax");
}

// A signed T takes an optional '-' or one optional '+'; for an unsigned T both "+5" and "-5" are
// syntax errors. Leading spaces or trailing bytes stop from_chars early, which gives a syntax
// error.
template <class T>
errors::Result<T> ParseInteger(std::string_view function, std::string_view text) {
  std::string_view digits = text;
  if constexpr (std::is_signed_v<T>) {
    if (digits.starts_with('+')) digits.remove_prefix(1);
  }
  // After the one allowed '+' is dropped, "++5", an empty text and a bare "-" are rejected here
  // rather than left to from_chars.
  if (digits.empty() || digits.starts_with('+') || digits == "-") {
    return tl::unexpected(SyntaxError(function, text, false));
  }
  T value{};
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (end != digits.data() + digits.size()) {
    // An out-of-range value still consumes every digit.
    return tl::unexpected(SyntaxError(function, text, false));
  }
  // Example: "9223372036854775808" for int64 consumes every digit and reports out of range, so the
  // caller gets "value out of range".
  if (ec == std::errc::result_out_of_range) return tl::unexpected(SyntaxError(function, text, true));
  if (ec != std::errc()) return tl::unexpected(SyntaxError(function, text, false));
  return value;
}

constexpr std::string_view kBase64 =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Decodes four characters at a time into 24 bits, emitting three bytes per group, two when the
// final group ends in one '=', and one when it ends in two. Empty input yields an empty string.
errors::Result<std::string> Base64Decode(std::string_view text) {
  std::string out;
  // The length must be a multiple of four; the error points at the start of the incomplete group,
  // so 6 characters report byte 4.
  if (text.size() % 4 != 0) {
    return tl::unexpected(errors::Errorf("illegal base64 data at input byte {}", text.size() / 4 * 4));
  }
  for (std::size_t i = 0; i < text.size(); i += 4) {
    std::array<int, 4> sextets{};
    int padding = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      char c = text[i + j];
      bool last = i + 4 == text.size();
      // '=' counts as padding only in the last group at position 2 or 3, and at position 2 only
      // when position 3 is '=' too; anywhere else it fails the alphabet lookup below.
      if (c == '=' && last && j >= 2 && (j == 3 || text[i + 3] == '=')) {
        ++padding;
        continue;
      }
      std::size_t at = kBase64.find(c);
      if (at == std::string_view::npos || padding > 0) {
        return tl::unexpected(errors::Errorf("illegal base64 data at input byte {}", i + j));
      }
      sextets[j] = static_cast<int>(at);
    }
    // Padded sextets stay 0. Low bits of the last real sextet that fall past the emitted bytes are
    // dropped without being checked.
    std::uint32_t bits = (sextets[0] << 18) | (sextets[1] << 12) | (sextets[2] << 6) | sextets[3];
    out.push_back(static_cast<char>(bits >> 16));
    if (padding < 2) out.push_back(static_cast<char>((bits >> 8) & 0xff));
    if (padding < 1) out.push_back(static_cast<char>(bits & 0xff));
  }
  return out;
}

}  // namespace

// Scans every member instead of stopping at the first hit, which is how the last of several case
// variants of a key wins.
const Json* FindFolded(const Json& object, std::string_view key) {
  const Json* found = nullptr;
  for (const auto& [name, value] : object.items()) {
    if (EqualFold(name, key)) found = &value;
  }
  return found;
}

errors::Error TypeMismatch(const Json& value, std::string_view type) {
  return errors::Errorf("json: cannot unmarshal {} into Go value of type {}", KindOf(value), type);
}

errors::Result<std::string> DecodeString(const Json& value) {
  if (!value.is_string()) return tl::unexpected(TypeMismatch(value, "string"));
  return value.get<std::string>();
}

// Floating numbers such as 1.0 are rejected, and unsigned values are accepted only up to
// INT64_MAX, so 9223372036854775808 is a type mismatch.
errors::Result<std::int64_t> DecodeInt64(const Json& value) {
  if (value.is_number_integer() &&
      (value.is_number_unsigned() ? value.get<std::uint64_t>() <=
                                        std::uint64_t(std::numeric_limits<std::int64_t>::max())
                                  : true)) {
    return value.get<std::int64_t>();
  }
  return tl::unexpected(TypeMismatch(value, "int64"));
}

errors::Result<std::uint64_t> DecodeUint64(const Json& value) {
  // nlohmann stores non-negative integers as unsigned, so this accepts 0 and up and rejects
  // negatives and every floating number.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  return tl::unexpected(TypeMismatch(value, "uint64"));
}

errors::Result<bool> DecodeBool(const Json& value) {
  if (!value.is_boolean()) return tl::unexpected(TypeMismatch(value, "bool"));
  return value.get<bool>();
}

errors::Result<std::string> DecodeBase64(const Json& value) {
  if (!value.is_string()) return tl::unexpected(TypeMismatch(value, "[]uint8"));
  return Base64Decode(value.get<std::string>());
}

errors::Result<std::int64_t> ParseInt64(std::string_view text) {
  return ParseInteger<std::int64_t>("ParseInt", text);
}

errors::Result<std::uint64_t> ParseUint64(std::string_view text) {
  return ParseInteger<std::uint64_t>("ParseUint", text);
}

errors::Result<bool> ParseBool(std::string_view text) {
  if (std::optional<bool> value = kit::gotext::ParseBool(text)) return *value;
  return tl::unexpected(SyntaxError("ParseBool", text, false));
}

// bits is 32 or 64. One leading '+' is dropped, and from_chars also accepts forms such as "inf"
// and "nan". For 32 bits the double is rounded to float and widened back.
errors::Result<double> ParseFloat(std::string_view text, int bits) {
  std::string_view number = text;
  if (number.starts_with('+')) number.remove_prefix(1);
  double value = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (number.empty() || end != number.data() + number.size() ||
      (ec != std::errc() && ec != std::errc::result_out_of_range)) {
    return tl::unexpected(SyntaxError("ParseFloat", text, false));
  }
  // A finite text that overflows float, such as "1e39" with bits 32, is a range error, while an
  // explicit infinity text passes. Overflow reported by from_chars itself is always a range error.
  bool finite_text = std::isfinite(value) || ec == std::errc::result_out_of_range;
  if (ec == std::errc::result_out_of_range ||
      (bits == 32 && finite_text && std::isinf(static_cast<float>(value)))) {
    return tl::unexpected(SyntaxError("ParseFloat", text, true));
  }
  return bits == 32 ? static_cast<double>(static_cast<float>(value)) : value;
}

}  // namespace zendor::gnmi::gnmirec
