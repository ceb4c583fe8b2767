#pragma once

#include "influx/point.h"
#include "record/record.h"

namespace zendor::influx {

// The point of a record: its enabled, present, non-empty fields in order;
// metrics become fields (64-bit floats rounded to 10 decimals), dimensions
// become tags in their default text form.
Point ToInflux(const record::Record& record);
// The same into point, reusing the room it holds from an earlier record.
void ToInflux(const record::Record& record, Point& point);

}  // namespace zendor::influx
