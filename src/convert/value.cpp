#include "convert/value.h"

#include <iterator>
#include <string_view>

namespace zendor::convert {

Value FromTyped(snmp::TypedValue typed) {
  return std::visit(
      [](auto& v) -> Value {
        return Value(std::in_place_type<std::decay_t<decltype(v)>>, std::move(v));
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
