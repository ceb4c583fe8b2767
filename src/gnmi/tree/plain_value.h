#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "scriptvalue/builder.h"

namespace zendor::gnmi::tree {

struct Bytes {
  std::string Data;
  friend bool operator==(const Bytes&, const Bytes&) = default;
};

struct PlainValue;
using PlainList = std::vector<PlainValue>;

// A leaf's value; monostate is nothing.
struct PlainValue {
  std::variant<std::monostate, std::uint64_t, std::int64_t, double, std::string, bool, Bytes,
               PlainList>
      V;
  friend bool operator==(const PlainValue&, const PlainValue&) = default;
};

// The script form: integers, text, booleans, bytes, floats and lists as
// themselves, nothing as None.
void ToScript(const PlainValue& value, scriptvalue::ScriptValueBuilder& out);

}  // namespace zendor::gnmi::tree
