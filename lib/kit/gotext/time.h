#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace zendor::kit::gotext {

// A point in time as it is shown: the instant, the zone it is shown in and,
// when it came from the clock, a monotonic reading. Holds instants from year 1
// on (the zero point in time) that a 64-bit nanosecond count cannot.
struct Time {
  std::int64_t unix_seconds = 0;
  std::int32_t nanosecond = 0;  // [0, 1e9)
  std::int32_t utc_offset_seconds = 0;
  std::string zone_name = "UTC";  // abbreviation; empty prints the numeric offset
  std::optional<std::chrono::nanoseconds> monotonic;

  friend bool operator==(const Time&, const Time&) = default;
};

// The instant in UTC.
Time InUTC(std::chrono::sys_time<std::chrono::nanoseconds> instant);
// The instant in the process's local zone.
Time InLocal(std::chrono::sys_time<std::chrono::nanoseconds> instant);
// 0001-01-01T00:00:00Z, what an unset time shows.
Time ZeroTime();

// "2006-01-02T15:04:05.999999999Z07:00": trailing zeros of the fraction and a
// bare point left out, "Z" for a zero offset.
std::string FormatRFC3339Nano(const Time& t);

// "2006-01-02 15:04:05.999999999 -0700 MST", followed by " m=+1.234567890"
// (signed seconds, nine decimals) when the time carries a monotonic reading.
std::string TimeString(const Time& t);

}  // namespace zendor::kit::gotext
