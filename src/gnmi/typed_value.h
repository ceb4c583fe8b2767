#pragma once

#include "gnmi/tree/plain_value.h"

namespace gnmi {
class TypedValue;
}

namespace zendor::gnmi {

// The plain form of a gNMI value: text, integers, booleans, bytes, doubles and
// leaf lists of these; every other kind gives nothing.
tree::PlainValue Value(const ::gnmi::TypedValue& value);

}  // namespace zendor::gnmi
