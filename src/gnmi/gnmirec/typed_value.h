#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lib/kit/errors/error.h"

namespace gnmi {
class TypedValue;
}

namespace zendor::gnmi::gnmirec {

struct Bytes {
  std::string Data;
  friend bool operator==(const Bytes&, const Bytes&) = default;
};
// JSON text kept as it was read.
struct RawJSON {
  std::string Text;
  friend bool operator==(const RawJSON&, const RawJSON&) = default;
};

struct TypedValue;
using TypedValueList = std::vector<TypedValue>;
using GnmiTypedValue = std::shared_ptr<const ::gnmi::TypedValue>;

// One recorded value; monostate is none. ASCII text, decimals and embedded
// JSON keep their gNMI kind (GnmiTypedValue), so that a replayed value is
// converted as a live one is.
struct TypedValue {
  std::variant<std::monostate, std::string, std::int64_t, std::uint64_t, bool, Bytes, float, double,
               RawJSON, TypedValueList, GnmiTypedValue>
      V;
  friend bool operator==(const TypedValue&, const TypedValue&) = default;
};

// Reads the JSON object form: one recognised key ("stringVal", "intVal", ...)
// decides the value.
kit::errors::Result<TypedValue> UnmarshalTypedValue(std::string_view json);

// Writes the JSON object form with one member; none gives null.
kit::errors::Result<std::string> MarshalTypedValue(const TypedValue& value);

// The gNMI form of a recorded value; none for values without one (none, raw
// JSON, a list holding either).
std::shared_ptr<::gnmi::TypedValue> OurTypedValToGnmiVal(const TypedValue& value);

}  // namespace zendor::gnmi::gnmirec
