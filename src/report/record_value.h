#pragma once

#include "convert/value.h"
#include "record/record.h"

namespace zendor::report {

// The record form of a field value: integers widened to 64 bits, floats,
// booleans and texts as they are, byte strings as their bytes, and OIDs,
// addresses, big integers and points in time as their text.
record::Value ToRecordValue(convert::Value value);

}  // namespace zendor::report
