/*
 * Checks both layouts on hand-built Time values. Each case fixes the instant, offset and zone name
 * directly instead of reading the system zone. The cases cover fraction trimming, named and empty
 * zones, a negative half-hour offset, crossing midnight, the zero time and a negative year.
 */
#include "lib/kit/gotext/time.h"

#include <gtest/gtest.h>

namespace zendor::kit::gotext {
namespace {

using std::chrono::nanoseconds;

// 2024-05-01T10:00:00Z
constexpr std::int64_t kMay1 = 1'714'557'600;

// The monotonic reading stays empty, so TimeString adds no " m=" part for these values.
Time At(std::int64_t seconds, std::int32_t nanos, std::int32_t offset, std::string zone) {
  Time t;
  t.unix_seconds = seconds;
  t.nanosecond = nanos;
  t.utc_offset_seconds = offset;
  t.zone_name = std::move(zone);
  return t;
}

// kMay1 - 36000 with offset -3600 gives a local time 39600 s, or 11 hours, before 10:00, which is
// 23:00 on the previous day. kMay1 + 19800 with offset -19800 gives local 10:00, and nanosecond 10
// trims to ".00000001".
TEST(TimeTextTest, MatchesGoForms) {
  const struct {
    Time time;
    const char* rfc3339;
    const char* string;
  } cases[] = {
      {At(kMay1, 500'000'000, 0, "UTC"), "2024-05-01T10:00:00.5Z",
       "2024-05-01 10:00:00.5 +0000 UTC"},
      {At(kMay1, 0, 0, "UTC"), "2024-05-01T10:00:00Z", "2024-05-01 10:00:00 +0000 UTC"},
      {At(kMay1 - 7200, 123'456'789, 7200, "CEST"), "2024-05-01T10:00:00.123456789+02:00",
       "2024-05-01 10:00:00.123456789 +0200 CEST"},
      {At(kMay1 + 19'800, 10, -19'800, ""), "2024-05-01T10:00:00.00000001-05:30",
       "2024-05-01 10:00:00.00000001 -0530 -0530"},
      // Crossing midnight backwards through the offset.
      {At(kMay1 - 36'000, 0, -3600, "X"), "2024-04-30T23:00:00-01:00",
       "2024-04-30 23:00:00 -0100 X"},
      {ZeroTime(), "0001-01-01T00:00:00Z", "0001-01-01 00:00:00 +0000 UTC"},
      {At(-62'324'985'600, 0, 0, "UTC"), "-0005-01-01T00:00:00Z",
       "-0005-01-01 00:00:00 +0000 UTC"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatRFC3339Nano(c.time), c.rfc3339);
    EXPECT_EQ(TimeString(c.time), c.string);
  }
}

// The sign comes from the signed count and the digits from its unsigned magnitude, padded to nine
// decimals, so -5 ns prints as "-0.000000005".
TEST(TimeTextTest, StringShowsSignedMonotonicReading) {
  Time t = At(kMay1, 0, 0, "UTC");
  t.monotonic = nanoseconds{1'234'567'890};
  EXPECT_EQ(TimeString(t), "2024-05-01 10:00:00 +0000 UTC m=+1.234567890");
  t.monotonic = nanoseconds{-5};
  EXPECT_EQ(TimeString(t), "2024-05-01 10:00:00 +0000 UTC m=-0.000000005");
  t.monotonic = nanoseconds{0};
  EXPECT_EQ(TimeString(t), "2024-05-01 10:00:00 +0000 UTC m=+0.000000000");
}

TEST(TimeTextTest, UTCSplitsInstantsBeforeTheEpoch) {
  // floor makes -1 ns into second -1 and nanosecond 999999999; ToCivil then turns rest -1 into day
  // -1 at 86399 s.
  const Time utc = InUTC(std::chrono::sys_time<nanoseconds>{nanoseconds{-1}});
  EXPECT_EQ(FormatRFC3339Nano(utc), "1969-12-31T23:59:59.999999999Z");
}

}  // namespace
}  // namespace zendor::kit::gotext
