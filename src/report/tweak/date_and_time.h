#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "lib/kit/gotext/time.h"

namespace zendor::report::tweak {

// The 8-octet SNMP DateAndTime (RFC 2579), big-endian.
struct DateAndTime {
  std::uint16_t Year = 0;
  std::uint8_t Month = 0;
  std::uint8_t Day = 0;
  std::uint8_t Hour = 0;
  std::uint8_t Minute = 0;
  std::uint8_t Second = 0;
  std::uint8_t Deciseconds = 0;
};

// The 11-octet form, with the distance from UTC.
struct DateAndTimeOffset : DateAndTime {
  std::uint8_t OffsetSign = 0;  // '+' or 0 east of UTC, '-' west
  std::uint8_t OffsetHours = 0;
  std::uint8_t OffsetMinutes = 0;

  // The wall-clock fields in the offset's fixed zone (UTC for a zero
  // offset); fields out of range carry over as calendar arithmetic does.
  kit::gotext::Time Time() const;
};

// Exactly 8 octets (no offset) or 11, each field in its range (month 1-12,
// a day that month has in that year, hour 0-23, minute 0-59, second 0-60,
// deciseconds 0-9, offset sign '+', '-' or 0, offset 0-14 hours and 0-59
// minutes); none otherwise.
std::optional<DateAndTimeOffset> DecodeDateAndTime(std::string_view octets);

}  // namespace zendor::report::tweak
