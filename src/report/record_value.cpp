/*
 * Maps each convert::Value alternative onto a record::Value with one std::visit. Alternatives the
 * record form holds directly are moved across. Wrapped integers are unwrapped, 32-bit unsigned
 * values are widened, and byte strings are rewrapped. Every other alternative is rendered through
 * convert::ToString.
 */
#include "report/record_value.h"

#include <type_traits>

#include "convert/convert.h"

namespace zendor::report {

record::Value ToRecordValue(convert::Value value) {
  return std::visit(
      [&value](auto& v) -> record::Value {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate> || std::is_same_v<T, bool> ||
                      std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::uint64_t> ||
                      std::is_same_v<T, double> || std::is_same_v<T, std::string> ||
                      std::is_same_v<T, kit::netaddr::HardwareAddr> ||
                      std::is_same_v<T, kit::netaddr::IpAddr> ||
                      std::is_same_v<T, kit::gotext::Time>) {
          return std::move(v);
        } else if constexpr (std::is_same_v<T, convert::Signed64>) {
          return v.Value;
        } else if constexpr (std::is_same_v<T, snmp::UnsignedWord>) {
          return v.Value;
        } else if constexpr (std::is_same_v<T, std::uint32_t>) {
          // A 32-bit unsigned value becomes a uint64_t with the same number, so 5 stays 5.
          return std::uint64_t{v};
        } else if constexpr (std::is_same_v<T, convert::Bytes>) {
          return record::Bytes{std::move(v.Data)};
        } else {
          // OIDs and big integers travel as their text.
          return convert::ToString(value, false).value_or(std::string());
        }
      },
      value);
}

}  // namespace zendor::report
