#pragma once

#include "convert/value.h"
#include "record/record.h"

namespace zendor::report {

// The record form of a field value: integers widened to 64 bits; floats,
// booleans, texts, byte strings, addresses and points in time of the same
// kind; OIDs and big integers as their text.
record::Value ToRecordValue(convert::Value value);

}  // namespace zendor::report
