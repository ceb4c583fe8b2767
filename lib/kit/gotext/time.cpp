/*
 * Renders a Time in two text layouts. ToCivil shifts the Unix seconds by the zone offset and
 * splits them into a calendar date and a clock time with std::chrono. DateTime and Offset format
 * those parts, and FormatRFC3339Nano and TimeString join them with different separators and offset
 * styles. InUTC and InLocal build a Time from a chrono instant; InLocal asks localtime_r for the
 * offset and zone abbreviation in effect at that second.
 */
#include "lib/kit/gotext/time.h"

#include <ctime>

#include <fmt/format.h>

namespace zendor::kit::gotext {
namespace {

constexpr std::int64_t kSecondsPerDay = 86'400;

struct Civil {
  int year;
  unsigned month, day, hour, minute, second;
};

Civil ToCivil(const Time& t) {
  // C++ '%' truncates toward zero, so a negative local time leaves rest negative; moving back one
  // day keeps rest in [0, 86400). For example, local -1 becomes day -1 with rest 86399, which is
  // 1969-12-31 23:59:59.
  const std::int64_t local = t.unix_seconds + t.utc_offset_seconds;
  std::int64_t days = local / kSecondsPerDay;
  std::int64_t rest = local % kSecondsPerDay;
  if (rest < 0) {
    rest += kSecondsPerDay;
    --days;
  }
  const std::chrono::year_month_day date{
      std::chrono::sys_days{std::chrono::days{static_cast<int>(days)}}};
  return Civil{static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
               static_cast<unsigned>(date.day()), static_cast<unsigned>(rest / 3600),
               static_cast<unsigned>(rest / 60 % 60), static_cast<unsigned>(rest % 60)};
}

// "2006-01-02" + sep + "15:04:05" and the fraction without trailing zeros.
std::string DateTime(const Time& t, char separator) {
  const Civil c = ToCivil(t);
  // A negative year pads its magnitude after the sign, so -5 prints as "-0005".
  std::string out = c.year < 0 ? fmt::format("-{:04}", -c.year) : fmt::format("{:04}", c.year);
  out += fmt::format("-{:02}-{:02}{}{:02}:{:02}:{:02}", c.month, c.day, separator, c.hour,
                     c.minute, c.second);
  if (t.nanosecond != 0) {
    std::string fraction = fmt::format("{:09}", t.nanosecond);
    // Trims trailing zeros: 500000000 becomes "5" and 10 becomes "00000001". A zero nanosecond
    // skips this step, so no bare point appears.
    fraction.erase(fraction.find_last_not_of('0') + 1);
    out += '.' + fraction;
  }
  return out;
}

// The offset in whole minutes as sign, hours, separator, minutes.
std::string Offset(std::int32_t offset_seconds, std::string_view separator) {
  // Integer division drops any leftover seconds toward zero; -19800 gives -330 minutes, printed as
  // "-05", the separator, "30".
  int minutes = offset_seconds / 60;
  char sign = '+';
  if (minutes < 0) {
    sign = '-';
    minutes = -minutes;
  }
  return fmt::format("{}{:02}{}{:02}", sign, minutes / 60, separator, minutes % 60);
}

Time FromParts(std::chrono::sys_time<std::chrono::nanoseconds> instant) {
  // floor rather than truncation, so -1 ns becomes second -1 and nanosecond 999999999, keeping
  // nanosecond in [0, 1e9).
  const auto seconds = std::chrono::floor<std::chrono::seconds>(instant);
  Time t;
  t.unix_seconds = seconds.time_since_epoch().count();
  t.nanosecond = static_cast<std::int32_t>((instant - seconds).count());
  return t;
}

}  // namespace

Time InUTC(std::chrono::sys_time<std::chrono::nanoseconds> instant) { return FromParts(instant); }

Time InLocal(std::chrono::sys_time<std::chrono::nanoseconds> instant) {
  Time t = FromParts(instant);
  const std::time_t seconds = static_cast<std::time_t>(t.unix_seconds);
  std::tm local{};
  localtime_r(&seconds, &local);
  // tm_gmtoff and tm_zone are POSIX extensions of std::tm; assigning to the std::string copies the
  // abbreviation.
  t.utc_offset_seconds = static_cast<std::int32_t>(local.tm_gmtoff);
  t.zone_name = local.tm_zone != nullptr ? local.tm_zone : "";
  return t;
}

Time ZeroTime() {
  Time t;
  t.unix_seconds = -62'135'596'800;
  return t;
}

std::string FormatRFC3339Nano(const Time& t) {
  std::string out = DateTime(t, 'T');
  // A zero offset prints "Z" whatever the zone name is.
  if (t.utc_offset_seconds == 0) return out + 'Z';
  return out + Offset(t.utc_offset_seconds, ":");
}

std::string TimeString(const Time& t) {
  // An empty zone_name prints the offset in both places, for example "-0530 -0530".
  std::string out = DateTime(t, ' ') + ' ' + Offset(t.utc_offset_seconds, "") + ' ';
  out += t.zone_name.empty() ? Offset(t.utc_offset_seconds, "") : t.zone_name;
  if (t.monotonic) {
    const std::int64_t m = t.monotonic->count();
    // Unsigned negation gives the magnitude even for the most negative count: -5 prints as
    // "m=-0.000000005", and zero takes '+'.
    std::uint64_t magnitude = static_cast<std::uint64_t>(m);
    if (m < 0) magnitude = -magnitude;
    out += fmt::format(" m={}{}.{:09}", m < 0 ? '-' : '+', magnitude / 1'000'000'000,
                       magnitude % 1'000'000'000);
  }
  return out;
}

}  // namespace zendor::kit::gotext
