/*
 * Table-driven tests for FormatDuration and ParseDuration. Each case pairs a nanosecond count with
 * its text, or a text with its exact error message, and every failure prints the input that caused
 * it. kMax and kMin cover both ends of the 64-bit range; kMin's magnitude is one nanosecond larger
 * than kMax's.
 */
#include "lib/kit/gotext/duration.h"

#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

namespace zendor::kit::gotext {
namespace {

using std::chrono::nanoseconds;
constexpr std::int64_t kMs = 1'000'000;
constexpr std::int64_t kSec = 1'000'000'000;
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// The cases walk every unit branch of FormatDuration: below 1000 ns in ns, below 1e6 in µs with up
// to three decimals, below 1e9 in ms with up to six, then h/m/s. For example, 999999999 ns splits
// into 999 whole and the fraction 999999, giving "999.999999ms".
TEST(FormatDurationTest, MatchesGoTextForms) {
  const struct {
    std::int64_t nanos;
    const char* text;
  } cases[] = {
      {0, "0s"},
      {1, "1ns"},
      {7, "7ns"},
      {1'500, "1.5\u00b5s"},
      {250'000, "250\u00b5s"},
      {1'500'000, "1.5ms"},
      {999'999'999, "999.999999ms"},
      {kSec, "1s"},
      {1'500 * kMs, "1.5s"},
      {60 * kSec, "1m0s"},
      {90 * kSec, "1m30s"},
      {3600 * kSec + 5 * kSec, "1h0m5s"},
      {123 * kSec + 250 * kMs, "2m3.25s"},
      {-1'500 * kMs, "-1.5s"},
      {-7, "-7ns"},
      {kMax, "2562047h47m16.854775807s"},
      {kMin, "-2562047h47m16.854775808s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatDuration(nanoseconds{c.nanos}), c.text) << c.nanos;
  }
}

// Traces: "1.1h" reads whole 1 and fraction 1 with scale 10, giving 3600e9 + 1*3600e9/10 = 3960 s.
// In "1.0000000001s" the fraction adds 1e9/1e10 = 0.1 ns, which truncates to 0.
// "-9223372036854775808ns" passes because the loop allows totals up to 2^63, and only a positive
// result above 2^63-1 is refused.
TEST(ParseDurationTest, AcceptsDurationTexts) {
  const struct {
    const char* text;
    std::int64_t nanos;
  } cases[] = {
      {"0", 0},
      {"-0", 0},
      {"+0", 0},
      {"0s", 0},
      {"1.5h", 5'400 * kSec},
      {"1h30m", 5'400 * kSec},
      {".5s", 500 * kMs},
      {"5.s", 5 * kSec},
      {"10ns", 10},
      {"1us", 1'000},
      {"1\u00b5s", 1'000},
      {"1\u03bcs", 1'000},
      {"3ms", 3 * kMs},
      {"-2m3.25s", -123'250 * kMs},
      {"+20s", 20 * kSec},
      {"1.0000000001s", kSec},
      {"1.1h", 3'960 * kSec},
      {"1.9999999999s", 1'999'999'999},
      // Fraction digits past what 63 bits hold are read and ignored.
      {"0.333333333333333333333h", 1'200 * kSec},
      {"9223372036854775807ns", kMax},
      {"-9223372036854775808ns", kMin},
  };
  for (const auto& c : cases) {
    auto parsed = ParseDuration(c.text);
    // ASSERT stops the case before parsed->count() reads an absent value, and it prints the
    // parser's message for the text.
    ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error().Message();
    EXPECT_EQ(parsed->count(), c.nanos) << c.text;
  }
}

// The expected message depends on where parsing stops. "1.2.3s" reads 1.2, and the unit scan then
// stops at once on '.', giving a missing unit. ".s" has no digits on either side of the point, so
// it is invalid. In "1h-1m" the unit runs to the next digit or point, so the unit is "h-".
// "2562048h" exceeds 2^63/3.6e12 ≈ 2562047.8. "9223372036854775808ns" is exactly 2^63, which is
// refused only at the final positive check.
TEST(ParseDurationTest, RefusesMalformedAndOverflowingTexts) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"", "time: invalid duration \"\""},
      {"-", "time: invalid duration \"-\""},
      {"1", "time: missing unit in duration \"1\""},
      {"30", "time: missing unit in duration \"30\""},
      {"1.2.3s", "time: missing unit in duration \"1.2.3s\""},
      {".s", "time: invalid duration \".s\""},
      {"s", "time: invalid duration \"s\""},
      {"1x", "time: unknown unit \"x\" in duration \"1x\""},
      {"1h-1m", "time: unknown unit \"h-\" in duration \"1h-1m\""},
      {"1\u00b5", "time: unknown unit \"\\xc2\\xb5\" in duration \"1\\xc2\\xb5\""},
      {"9223372036854775808ns", "time: invalid duration \"9223372036854775808ns\""},
      {"2562048h", "time: invalid duration \"2562048h\""},
      {"99999999999999999999s", "time: invalid duration \"99999999999999999999s\""},
      // Two halves of the range must not wrap around to zero.
      {"9223372036854775808ns9223372036854775808ns",
       "time: invalid duration \"9223372036854775808ns9223372036854775808ns\""},
  };
  for (const auto& c : cases) {
    auto parsed = ParseDuration(c.text);
    ASSERT_FALSE(parsed.has_value()) << c.text;
    // Comparing the whole message also checks QuoteInput, for example how the lone 0xC2 0xB5 bytes
    // of "1µ" come out as \xc2\xb5.
    EXPECT_EQ(parsed.error().Message(), c.error);
  }
}

}  // namespace
}  // namespace zendor::kit::gotext
