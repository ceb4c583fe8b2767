#pragma once

#include "gnmi/tree/plain_value.h"
#include "lib/kit/errors/error.h"

namespace gnmi {
class TypedValue;
}

namespace zendor::gnmi {

// The plain form of a gNMI value, one conversion for live targets and
// replayed recordings alike: text (string and ascii), integers, booleans,
// bytes, floats (float, double and decimal as a 64-bit float), leaf lists of
// these, and a JSON or JSON_IETF scalar as its number (a float), text or
// boolean. A value without a kind is nothing; a kind with no plain form (a
// JSON object, array or null, a protobuf Any, proto bytes) fails, naming it.
kit::errors::Result<tree::PlainValue> Value(const ::gnmi::TypedValue& value);

}  // namespace zendor::gnmi
