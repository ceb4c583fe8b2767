/*
 * Decodes DateAndTime octets into fields and turns those fields into a point in time.
 * DecodeDateAndTime checks the length and each field's range, so only real calendar moments pass.
 * Time counts days from 1970 with integer civil-date arithmetic, adds the time of day, and
 * subtracts the UTC offset to get Unix seconds. FloorDiv rounds toward minus infinity, so years
 * before 1970 and month carries stay correct.
 */
#include "report/tweak/date_and_time.h"

namespace zendor::report::tweak {
namespace {

constexpr std::int64_t kSecondsPerDay = 86'400;
constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  // Unlike /, this rounds down: FloorDiv(-1, 400) is -1, where -1 / 400 is 0.
  return a / b - (a % b != 0 && (a < 0) != (b < 0));
}

// Days since 1970-01-01 of a proleptic Gregorian date with month 1 to 12;
// wider than std::chrono::year, which stops at 32767.
std::int64_t DaysFromCivil(std::int64_t year, std::int64_t month, std::int64_t day) {
  // Years are counted from March, so a leap day falls at the end of its year; January and February
  // belong to the year before.
  year -= month <= 2;
  const std::int64_t era = FloorDiv(year, 400);
  const std::int64_t year_of_era = year - era * 400;
  const std::int64_t day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const std::int64_t day_of_era =
      year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  // An era of 400 years has 146097 days. For 1970-01-01 the count reaches 719468 before the
  // subtraction, so that date gives 0.
  return era * 146'097 + day_of_era - 719'468;
}

int DaysInMonth(int year, int month) {
  if (month == 2) {
    const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
    return leap ? 29 : 28;
  }
  return month == 4 || month == 6 || month == 9 || month == 11 ? 30 : 31;
}

}  // namespace

kit::gotext::Time DateAndTimeOffset::Time() const {
  // Brings the month into 1 to 12 and carries whole years. Decoded input has months from 0 to 11,
  // so the year stays as it is.
  const std::int64_t months = std::int64_t{Month} - 1;
  const std::int64_t year = Year + FloorDiv(months, 12);
  const std::int64_t month = months - FloorDiv(months, 12) * 12 + 1;
  const std::int64_t nanos = std::int64_t{Deciseconds} * 100'000'000;
  // Deciseconds never reach a whole second, so nanos adds nothing to the seconds here.
  const std::int64_t local = (DaysFromCivil(year, month, 1) + Day - 1) * kSecondsPerDay +
                             Hour * 3600 + Minute * 60 + Second + nanos / kNanosPerSecond;
  std::int64_t offset = OffsetHours * 3600 + OffsetMinutes * 60;
  // A zero sign counts as east of UTC, like '+'.
  if (OffsetSign != '+' && OffsetSign != 0) offset = -offset;

  kit::gotext::Time time;
  // Subtracting the offset from local wall time gives UTC: 12:00 at +02:00 is 10:00 UTC.
  time.unix_seconds = local - offset;
  time.nanosecond = static_cast<std::int32_t>(nanos % kNanosPerSecond);
  time.utc_offset_seconds = static_cast<std::int32_t>(offset);
  time.zone_name = offset == 0 ? "UTC" : "";
  return time;
}

std::optional<DateAndTimeOffset> DecodeDateAndTime(std::string_view octets) {
  // 8 octets carry no offset; 11 octets add its sign, hours and minutes.
  if (octets.size() != 8 && octets.size() != 11) return std::nullopt;
  const auto octet = [&](std::size_t i) { return static_cast<std::uint8_t>(octets[i]); };
  DateAndTimeOffset decoded;
  // The year takes the first two octets, high octet first.
  decoded.Year = static_cast<std::uint16_t>(octet(0) << 8 | octet(1));
  decoded.Month = octet(2);
  decoded.Day = octet(3);
  decoded.Hour = octet(4);
  decoded.Minute = octet(5);
  decoded.Second = octet(6);
  decoded.Deciseconds = octet(7);
  // Octets out of range are no point in time; calendar arithmetic would make
  // one up (month 13 as next January, 30 February as 2 March).
  if (decoded.Month < 1 || decoded.Month > 12 || decoded.Day < 1 ||
      decoded.Day > DaysInMonth(decoded.Year, decoded.Month) ||
      decoded.Hour > 23 || decoded.Minute > 59 || decoded.Second > 60 ||
      decoded.Deciseconds > 9) {
    return std::nullopt;
  }
  if (octets.size() == 11) {
    decoded.OffsetSign = octet(8);
    decoded.OffsetHours = octet(9);
    decoded.OffsetMinutes = octet(10);
    const bool sign = decoded.OffsetSign == '+' || decoded.OffsetSign == '-' ||
                      decoded.OffsetSign == 0;
    if (!sign || decoded.OffsetHours > 14 || decoded.OffsetMinutes > 59) return std::nullopt;
  }
  return decoded;
}

}  // namespace zendor::report::tweak
