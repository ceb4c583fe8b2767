// Time values of the time module, for hosts that carry points in time into
// scripts and back out.
#pragma once

#include <optional>

#include "lib/starlark/modules/time_format.h"
#include "lib/starlark/value.h"

namespace starlark::modules {

// A time value (type "time.time") of the instant, shown in its zone.
Value MakeTime(Instant t);

// The instant of a time value; none for any other value.
std::optional<Instant> TimeOf(const Value& v);

}  // namespace starlark::modules
