#include "convert/value.h"

#include <iterator>
#include <string_view>

#include "lib/starlark/utf8.h"

namespace zendor::convert {

namespace {

// Valid UTF-8 without control characters other than white space. Anything
// else in an OCTET STRING is binary data: a text form would lose or garble it.
bool IsPlainText(std::string_view text) {
  for (std::size_t i = 0, size = 0; i < text.size(); i += size) {
    const std::uint32_t c = starlark::DecodeUtf8(text, i, size);
    if (c == 0xFFFD && size == 1) return false;
    const bool space = (c >= '\t' && c <= '\r') || c == 0x85;
    if ((c < 0x20 || (c >= 0x7F && c <= 0x9F)) && !space) return false;
  }
  return true;
}

}  // namespace

Value FromTyped(snmp::TypedValue typed) {
  if (auto* text = std::get_if<std::string>(&typed); text != nullptr && !IsPlainText(*text)) {
    return Bytes{std::move(*text)};
  }
  return std::visit(
      [](auto& v) -> Value {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, snmp::OpaqueBytes>) {
          return Bytes{std::move(v.Data)};
        } else {
          return Value(std::in_place_type<T>, std::move(v));
        }
      },
      typed);
}

std::string TypeName(const Value& value) {
  static constexpr std::string_view kNames[] = {
      "<nil>",  "bool",  "int",   "int64", "uint",         "uint32", "uint64", "float64",
      "string", "bytes", "OID",   "HardwareAddr", "BigInt", "IpAddr", "Time"};
  static_assert(std::size(kNames) == std::variant_size_v<Value>);
  return std::string(kNames[value.index()]);
}

}  // namespace zendor::convert
