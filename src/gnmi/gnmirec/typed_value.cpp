/*
 * Converts gNMI typed values between three forms: the recorder's JSON (a single-key object such as
 * {"intVal":"5"}), the TypedValue variant, and the ::gnmi::TypedValue protobuf. TypedValueFromJSON
 * picks a decoder by key from the table built in Decoders. Kinds that have no variant slot of
 * their own (ascii, decimal and the JSON payloads) are wrapped by Kept as a proto inside
 * GnmiTypedValue. ToJSON and MarshalTypedValue go back to JSON, and OurTypedValToGnmiVal builds
 * the protobuf, returning null for values with no gNMI form.
 */
#include "gnmi/gnmirec/typed_value.h"

#include <charconv>
#include <cmath>
#include <functional>
#include <map>

#include <nlohmann/json.hpp>


#include "gnmi/gnmi.pb.h"
#include "gnmi/gnmirec/json_decode.h"
#include "lib/kit/base64/base64.h"
#include "lib/kit/gotext/quote.h"

// Recordings carry the deprecated gNMI fields too.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace zendor::gnmi::gnmirec {

namespace errors = kit::errors;

namespace {

// Lets several lambdas act as one std::visit visitor, with one overload per alternative.
template <class... Visitors>
struct Overloaded : Visitors... {
  using Visitors::operator()...;
};

using Decoder = std::function<errors::Result<TypedValue>(const Json&)>;

// A key taking a string in its own form or else a number.
template <class T>
Decoder StringOrNumber(std::string_view key, std::string_view type,
                       std::function<errors::Result<T>(std::string_view)> parse,
                       std::function<errors::Result<T>(const Json&)> number) {
  // A JSON string goes to parse and any other JSON to number, so {"intVal":"12"} and {"intVal":12}
  // both yield 12; the error text shows which route failed.
  return [=](const Json& json) -> errors::Result<TypedValue> {
    if (json.is_string()) {
      std::string text = json.get<std::string>();
      auto value = parse(text);
      if (!value) {
        return tl::unexpected(errors::Errorf("failed to parse {} string {} as {}: {}", key,
                                             kit::gotext::Quote(text), type, value.error()));
      }
      return TypedValue{*value};
    }
    auto value = number(json);
    if (!value) {
      return tl::unexpected(errors::Errorf("failed to unmarshal {}: {}", key, value.error()));
    }
    return TypedValue{*value};
  };
}

// Accepts any nlohmann number kind and converts it to double, so integers beyond 2^53 lose
// precision.
errors::Result<double> NumberAsDouble(const Json& json, std::string_view type) {
  if (!json.is_number()) return tl::unexpected(TypeMismatch(json, type));
  return json.get<double>();
}

Decoder Text(std::string_view key) {
  return [=](const Json& json) -> errors::Result<TypedValue> {
    auto text = DecodeString(json);
    if (!text) return tl::unexpected(errors::Errorf("failed to unmarshal {}: {}", key, text.error()));
    return TypedValue{*text};
  };
}

// Accepts only standard padded base64 strings, and the decoded bytes go into Bytes.
Decoder Base64Bytes(std::string_view key) {
  return [=](const Json& json) -> errors::Result<TypedValue> {
    auto bytes = DecodeBase64(json);
    if (!bytes) return tl::unexpected(errors::Errorf("failed to unmarshal {}: {}", key, bytes.error()));
    return TypedValue{Bytes{*bytes}};
  };
}

// A value kept in its gNMI kind, converted where live values are.
TypedValue Kept(const std::function<void(::gnmi::TypedValue&)>& set) {
  // Each call builds a fresh proto and hands its ownership to a shared_ptr.
  auto value = std::make_shared<::gnmi::TypedValue>();
  set(*value);
  return TypedValue{GnmiTypedValue(std::move(value))};
}

// The string must itself be valid JSON, as checked by Json::accept, but it is stored as its
// original text, not re-serialised.
Decoder EmbeddedJSON(std::string_view key, void (::gnmi::TypedValue::*set)(const std::string&)) {
  return [=](const Json& json) -> errors::Result<TypedValue> {
    auto text = DecodeString(json);
    if (!text) {
      return tl::unexpected(errors::Errorf("failed to unmarshal {} as string: {}", key, text.error()));
    }
    if (!Json::accept(*text)) {
      return tl::unexpected(errors::Errorf("failed to unmarshal {} {} as JSON: {}", key,
                                           kit::gotext::Quote(*text),
                                           errors::New("invalid JSON")));
    }
    return Kept([&](::gnmi::TypedValue& value) { (value.*set)(*text); });
  };
}

// Reads {"digits":"<int64 text>","precision":<uint32>}. A missing member defaults to 0, and so
// does an empty digits string. Example: digits "12345" with precision 2 stores 12345 and 2. A null
// member is a type mismatch, since neither lookup checks for null.
errors::Result<TypedValue> DecodeDecimal(const Json& json) {
  if (!json.is_object()) {
    return tl::unexpected(
        errors::Errorf("failed to unmarshal decimalVal: {}", TypeMismatch(json, "gnmirec.decimal")));
  }
  std::string digits;
  std::uint64_t precision = 0;
  if (const Json* member = FindFolded(json, "digits")) {
    auto text = DecodeString(*member);
    if (!text) return tl::unexpected(errors::Errorf("failed to unmarshal decimalVal: {}", text.error()));
    digits = *text;
  }
  if (const Json* member = FindFolded(json, "precision")) {
    auto number = DecodeUint64(*member);
    // Values above UINT32_MAX are reported as a uint32 mismatch, just like non-numbers.
    if (!number || *number > UINT32_MAX) {
      return tl::unexpected(
          errors::Errorf("failed to unmarshal decimalVal: {}", TypeMismatch(*member, "uint32")));
    }
    precision = *number;
  }
  std::int64_t value = 0;
  if (!digits.empty()) {
    auto parsed = ParseInt64(digits);
    if (!parsed) {
      return tl::unexpected(errors::Errorf("failed to parse decimalVal digits {} as int64: {}",
                                           kit::gotext::Quote(digits), parsed.error()));
    }
    value = *parsed;
  }
  return Kept([&](::gnmi::TypedValue& kept) {
    kept.mutable_decimal_val()->set_digits(value);
    kept.mutable_decimal_val()->set_precision(static_cast<std::uint32_t>(precision));
  });
}

// Kept as ascii_val, apart from the plain string kind that stringVal produces.
Decoder Ascii() {
  return [](const Json& json) -> errors::Result<TypedValue> {
    auto text = DecodeString(json);
    if (!text) return tl::unexpected(errors::Errorf("failed to unmarshal stringVal: {}", text.error()));
    return Kept([&](::gnmi::TypedValue& value) { value.set_ascii_val(*text); });
  };
}

// The input must be an object whose element member is an array, null or absent; null or absent
// gives an empty list. Each entry recurses through TypedValueFromJSON, and a null entry becomes an
// empty TypedValue so positions are kept.
errors::Result<TypedValue> DecodeLeafList(const Json& json) {
  const Json* elements = json.is_object() ? FindFolded(json, "element") : nullptr;
  if (!json.is_object() || (elements != nullptr && !elements->is_array() && !elements->is_null())) {
    // The error names the bad element member when the outer value is an object, and otherwise the
    // outer value itself.
    const Json& wrong = json.is_object() ? *elements : json;
    return tl::unexpected(errors::Errorf("failed to unmarshal leaflistVal: {}",
                                         TypeMismatch(wrong, json.is_object() ? "[]gnmirec.TypedValue"
                                                                              : "gnmirec.leaflist")));
  }
  TypedValueList list;
  if (elements != nullptr && elements->is_array()) {
    for (const Json& element : *elements) {
      if (element.is_null()) {
        list.emplace_back();
        continue;
      }
      auto value = TypedValueFromJSON(element);
      if (!value) return tl::unexpected(errors::Errorf("failed to unmarshal leaflistVal: {}", value.error()));
      list.push_back(std::move(*value));
    }
  }
  return TypedValue{std::move(list)};
}

const std::vector<std::pair<std::string_view, Decoder>>& Decoders() {
  // Allocated once and never freed, so the table stays valid even during static destruction. Keys
  // here are matched exactly, unlike FindFolded.
  static const auto* decoders = new std::vector<std::pair<std::string_view, Decoder>>{
      {"stringVal", Text("stringVal")},
      {"asciiVal", Ascii()},
      {"intVal", StringOrNumber<std::int64_t>("intVal", "int64", ParseInt64, DecodeInt64)},
      {"uintVal", StringOrNumber<std::uint64_t>("uintVal", "uint64", ParseUint64, DecodeUint64)},
      {"boolVal", StringOrNumber<bool>("boolVal", "bool", ParseBool, DecodeBool)},
      {"bytesVal", Base64Bytes("bytesVal")},
      {"protoBytes", Base64Bytes("protoBytes")},
      {"floatVal",
       StringOrNumber<float>(
           "floatVal", "float32",
           [](std::string_view text) -> errors::Result<float> {
             auto value = ParseFloat(text, 32);
             if (!value) return tl::unexpected(value.error());
             return static_cast<float>(*value);
           },
           [](const Json& json) -> errors::Result<float> {
             auto value = NumberAsDouble(json, "float32");
             // A finite number that rounds to infinity as float, such as 1e39, fails with its JSON
             // text. A non-number skips this test and fails below.
             if (value && std::isinf(static_cast<float>(*value))) {
               return tl::unexpected(errors::Errorf(
                   "json: cannot unmarshal number {} into Go value of type float32", json.dump()));
             }
             if (!value) return tl::unexpected(value.error());
             return static_cast<float>(*value);
           })},
      {"doubleVal", StringOrNumber<double>(
                        "doubleVal", "float64",
                        [](std::string_view text) { return ParseFloat(text, 64); },
                        [](const Json& json) { return NumberAsDouble(json, "float64"); })},
      {"decimalVal", DecodeDecimal},
      {"leaflistVal", DecodeLeafList},
      {"anyVal", [](const Json& json) -> errors::Result<TypedValue> { return TypedValue{RawJSON{json.dump()}}; }},
      {"jsonVal", EmbeddedJSON("jsonVal", &::gnmi::TypedValue::set_json_val)},
      {"jsonIetfVal", EmbeddedJSON("jsonVal", &::gnmi::TypedValue::set_json_ietf_val)},
  };
  return *decoders;
}

// Shortest plain decimal digits that read back to the same value.
template <class F>
std::string PlainDecimal(F value) {
  // NaN and the infinities have no fixed form, so they get literal names.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  char buffer[512];
  // to_chars without a precision gives the shortest digits that round-trip, here in fixed
  // notation: 1e20 prints as 100000000000000000000 and 0.1f as 0.1. 512 bytes holds the longest
  // fixed double, which is a few hundred characters.
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::fixed);
  return std::string(buffer, end);
}

Json Member(std::string_view key, Json value) {
  Json object = Json::object();
  object[std::string(key)] = std::move(value);
  return object;
}

// The Go type name of a gNMI value kind, as "%T" prints it.
std::string KindTypeName(const ::gnmi::TypedValue& value) {
  // Maps the set oneof case to its proto field name and camel-cases it, so decimal_val becomes
  // "*gnmi.TypedValue_DecimalVal".
  std::string name = ::gnmi::TypedValue::descriptor()->FindFieldByNumber(value.value_case())->name();
  std::string camel;
  bool upper = true;
  for (char c : name) {
    if (c == '_') {
      upper = true;
    } else {
      camel += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
      upper = false;
    }
  }
  return "*gnmi.TypedValue_" + camel;
}

// Converts only scalar and byte kinds. Integers and bools become strings, proto bytes and JSON
// payloads are base64-encoded, and bytesVal is written as its raw bytes. Decimal, leaf-list and
// other kinds fail with their type name.
errors::Result<Json> GnmiToJSON(const ::gnmi::TypedValue& value) {
  using V = ::gnmi::TypedValue;
  switch (value.value_case()) {
    case V::kStringVal: return Member("stringVal", value.string_val());
    case V::kAsciiVal: return Member("asciiVal", value.ascii_val());
    case V::kIntVal: return Member("intVal", std::to_string(value.int_val()));
    case V::kUintVal: return Member("uintVal", std::to_string(value.uint_val()));
    case V::kBoolVal: return Member("boolVal", value.bool_val() ? "true" : "false");
    case V::kFloatVal: return Member("floatVal", PlainDecimal(value.float_val()));
    case V::kDoubleVal: return Member("doubleVal", PlainDecimal(value.double_val()));
    case V::kBytesVal: return Member("bytesVal", value.bytes_val());
    case V::kProtoBytes: return Member("protoBytes", kit::base64::Encode(value.proto_bytes()));
    case V::kJsonVal: return Member("jsonVal", kit::base64::Encode(value.json_val()));
    case V::kJsonIetfVal: return Member("jsonIetfVal", kit::base64::Encode(value.json_ietf_val()));
    case V::VALUE_NOT_SET:
      return tl::unexpected(errors::New("unsupported gnmi.TypedValue type: <nil>"));
    default:
      return tl::unexpected(errors::Errorf("unsupported gnmi.TypedValue type: {}", KindTypeName(value)));
  }
}

// Visits the variant: a null pointer or the empty state becomes JSON null, and a list fails with
// the error of its first failing element.
errors::Result<Json> ToJSON(const TypedValue& value) {
  return std::visit(
      Overloaded{
          [](std::monostate) -> errors::Result<Json> { return Json(nullptr); },
          [](const std::string& v) -> errors::Result<Json> { return Member("stringVal", v); },
          [](std::int64_t v) -> errors::Result<Json> { return Member("intVal", std::to_string(v)); },
          [](std::uint64_t v) -> errors::Result<Json> { return Member("uintVal", std::to_string(v)); },
          [](bool v) -> errors::Result<Json> { return Member("boolVal", v ? "true" : "false"); },
          [](const Bytes& v) -> errors::Result<Json> { return Member("bytesVal", v.Data); },
          [](float v) -> errors::Result<Json> { return Member("floatVal", PlainDecimal(v)); },
          [](double v) -> errors::Result<Json> { return Member("doubleVal", PlainDecimal(v)); },
          [](const RawJSON& v) -> errors::Result<Json> {
            // Parsed without exceptions, so invalid stored text becomes an error instead of a
            // throw.
            Json parsed = Json::parse(v.Text, nullptr, false);
            if (parsed.is_discarded()) return tl::unexpected(errors::New("anyVal holds invalid JSON"));
            return Member("anyVal", std::move(parsed));
          },
          [](const TypedValueList& list) -> errors::Result<Json> {
            Json elements = Json::array();
            for (const TypedValue& element : list) {
              auto json = ToJSON(element);
              if (!json) return json;
              elements.push_back(std::move(*json));
            }
            return Member("leaflistVal", Member("element", std::move(elements)));
          },
          [](const GnmiTypedValue& v) -> errors::Result<Json> {
            if (v == nullptr) return Json(nullptr);
            return GnmiToJSON(*v);
          },
      },
      value.V);
}

}  // namespace

// Members are tried in document order, which ordered_json keeps, and the first whose key is in the
// table decides: {"x":1,"intVal":"2"} decodes as intVal and the rest is ignored. Only when no
// member matches is the whole object reported.
errors::Result<TypedValue> TypedValueFromJSON(const Json& json) {
  if (!json.is_object()) {
    return tl::unexpected(errors::Errorf("failed to unmarshal TypedValue: {}",
                                         TypeMismatch(json, "map[string]json.RawMessage")));
  }
  for (const auto& [key, member] : json.items()) {
    for (const auto& [name, decode] : Decoders()) {
      if (key == name) return decode(member);
    }
  }
  return tl::unexpected(errors::Errorf("unknown TypedValue type in JSON: {}", json.dump()));
}

errors::Result<TypedValue> UnmarshalTypedValue(std::string_view text) {
  // Parses without exceptions, so bad text is returned as an error.
  Json json = Json::parse(text, nullptr, false);
  if (json.is_discarded()) {
    return tl::unexpected(errors::Errorf("failed to unmarshal TypedValue: {}", errors::New("invalid JSON")));
  }
  return TypedValueFromJSON(json);
}

errors::Result<std::string> MarshalTypedValue(const TypedValue& value) {
  auto json = ToJSON(value);
  if (!json) return tl::unexpected(json.error());
  // Compact output without ASCII escaping; invalid UTF-8, such as raw bytesVal data, is replaced
  // with U+FFFD instead of throwing.
  return json->dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Returns null when the value has no gNMI form: the empty state, RawJSON (both caught by the
// generic lambda), a null GnmiTypedValue, or a list holding any of these. An empty list still
// yields an empty leaflist_val.
std::shared_ptr<::gnmi::TypedValue> OurTypedValToGnmiVal(const TypedValue& value) {
  auto out = std::make_shared<::gnmi::TypedValue>();
  bool set = std::visit(Overloaded{
                            [&](std::uint64_t v) { out->set_uint_val(v); return true; },
                            [&](std::int64_t v) { out->set_int_val(v); return true; },
                            [&](float v) { out->set_float_val(v); return true; },
                            [&](double v) { out->set_double_val(v); return true; },
                            [&](const std::string& v) { out->set_string_val(v); return true; },
                            [&](const Bytes& v) { out->set_bytes_val(v.Data); return true; },
                            [&](bool v) { out->set_bool_val(v); return true; },
                            [&](const GnmiTypedValue& v) {
                              // Copies the kept proto into out rather than sharing it.
                              if (v != nullptr) *out = *v;
                              return v != nullptr;
                            },
                            [&](const TypedValueList& list) {
                              auto* elements = out->mutable_leaflist_val();
                              for (const TypedValue& element : list) {
                                auto typed = OurTypedValToGnmiVal(element);
                                if (typed == nullptr) return false;
                                *elements->add_element() = std::move(*typed);
                              }
                              return true;
                            },
                            [&](const auto&) { return false; },
                        },
                        value.V);
  return set ? out : nullptr;
}

}  // namespace zendor::gnmi::gnmirec
