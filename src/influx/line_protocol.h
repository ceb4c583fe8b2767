#pragma once

#include <cstddef>
#include <string>

#include "influx/point.h"
#include "lib/kit/errors/error.h"

namespace zendor::influx {

// Appends point as one line of line protocol with a nanosecond timestamp,
// ending in a line feed. Fields holding a NaN or an infinity cannot be written
// and are left out; *dropped_fields counts them. A point that cannot be
// encoded (no measurement, an empty key or tag value, no field left) gives an
// error and leaves out unchanged.
kit::errors::Error AppendLine(std::string& out, const Point& point, std::size_t* dropped_fields);

}  // namespace zendor::influx
