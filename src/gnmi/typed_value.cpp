/*
 * Converts a gNMI TypedValue into a PlainValue by switching on the oneof field it holds. Scalars
 * are copied directly, a float is widened through its shortest decimal text, a decimal is built as
 * exponent text, leaf lists recurse through Value, and JSON payloads are read as scalars. Failures
 * come back as an error result that names the field, not as an exception.
 */
#include "gnmi/typed_value.h"

#include <charconv>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "gnmi/gnmi.pb.h"

// Some targets still send decimal values.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace zendor::gnmi {

namespace errors = kit::errors;

namespace {

// The double nearest to decimal text; the text is well formed.
double ParseDouble(const std::string& text) {
  double value = 0;
  // from_chars leaves value untouched when it reads no number, so the result is then 0.
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

// A float as the decimal it stands for (0.1f as 0.1, not 0.100000001490116).
double Widen(float value) {
  char buffer[64];
  // to_chars writes the shortest text that reads back as the same float: 0.1f gives 0.1, which
  // then parses to the double nearest 0.1.
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof(buffer), value);
  return ParseDouble(std::string(buffer, end));
}

errors::Result<tree::PlainValue> JsonScalar(std::string_view kind, const std::string& text) {
  // Parsing without exceptions yields a discarded value for malformed text instead of throwing.
  nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
  switch (json.type()) {
    case nlohmann::json::value_t::string: return tree::PlainValue{json.get<std::string>()};
    case nlohmann::json::value_t::boolean: return tree::PlainValue{json.get<bool>()};
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    // Every JSON number, whether integer or not, becomes a double.
    case nlohmann::json::value_t::number_float: return tree::PlainValue{json.get<double>()};
    case nlohmann::json::value_t::discarded:
      return tl::unexpected(errors::Errorf("{} is not valid JSON", kind));
    default:
      return tl::unexpected(errors::Errorf("{} holds a JSON {}, not a scalar", kind, json.type_name()));
  }
}

errors::Result<tree::PlainValue> Array(const ::gnmi::ScalarArray& array) {
  tree::PlainList list;
  for (const ::gnmi::TypedValue& element : array.element()) {
    auto value = Value(element);
    // The first element that fails ends the conversion with its error.
    if (!value) return value;
    list.push_back(std::move(*value));
  }
  return tree::PlainValue{std::move(list)};
}

}  // namespace

errors::Result<tree::PlainValue> Value(const ::gnmi::TypedValue& value) {
  using V = ::gnmi::TypedValue;
  switch (value.value_case()) {
    case V::kStringVal: return tree::PlainValue{value.string_val()};
    case V::kAsciiVal: return tree::PlainValue{value.ascii_val()};
    case V::kIntVal: return tree::PlainValue{std::int64_t{value.int_val()}};
    case V::kUintVal: return tree::PlainValue{std::uint64_t{value.uint_val()}};
    case V::kBoolVal: return tree::PlainValue{value.bool_val()};
    case V::kBytesVal: return tree::PlainValue{tree::Bytes{value.bytes_val()}};
    case V::kFloatVal: return tree::PlainValue{Widen(value.float_val())};
    case V::kDoubleVal: return tree::PlainValue{value.double_val()};
    case V::kDecimalVal:
      // Digits and precision become scientific text: digits 12345 with precision 2 give 12345e-2,
      // which parses to 123.45.
      return tree::PlainValue{ParseDouble(
          fmt::format("{}e-{}", value.decimal_val().digits(), value.decimal_val().precision()))};
    case V::kLeaflistVal: return Array(value.leaflist_val());
    case V::kJsonVal: return JsonScalar("json_val", value.json_val());
    case V::kJsonIetfVal: return JsonScalar("json_ietf_val", value.json_ietf_val());
    case V::VALUE_NOT_SET: return tree::PlainValue{};
    default:
      // The oneof case number equals the field number, so the descriptor names the field that has
      // no plain form.
      return tl::unexpected(errors::Errorf(
          "{} has no plain form", V::descriptor()->FindFieldByNumber(value.value_case())->name()));
  }
}

}  // namespace zendor::gnmi
