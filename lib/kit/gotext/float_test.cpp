/*
 * One table runs every value through both functions, so each row shows where the "%v" and JSON
 * styles part. 1e-5 gives "1e-05" versus "0.00001", and 1e20 stays plain in JSON. Negative zero
 * keeps its sign in both, since to_chars writes a leading '-' for it.
 */
#include "lib/kit/gotext/float.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace zendor::kit::gotext {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// 12345678901234567890.0 shows the zero padding: to_chars keeps 17 digits with exponent 19, so
// PlainForm appends three zeros to fill 20 whole places.
TEST(FloatTextTest, MatchesGoVerbAndJSONForms) {
  const struct {
    double value;
    const char* verb;
    const char* json;
  } cases[] = {
      {0, "0", "0"},
      {-0.0, "-0", "-0"},
      {3.14, "3.14", "3.14"},
      {-2.5, "-2.5", "-2.5"},
      {1.0 / 3, "0.3333333333333333", "0.3333333333333333"},
      {0.0001, "0.0001", "0.0001"},
      {1e-5, "1e-05", "0.00001"},
      {1e-6, "1e-06", "0.000001"},
      {1e-7, "1e-07", "1e-7"},
      {100000, "100000", "100000"},
      {1e6, "1e+06", "1000000"},
      {123456789, "1.23456789e+08", "123456789"},
      {1e20, "1e+20", "100000000000000000000"},
      {12345678901234567890.0, "1.2345678901234567e+19", "12345678901234567000"},
      {1e21, "1e+21", "1e+21"},
      {-1.5e300, "-1.5e+300", "-1.5e+300"},
      {5e-324, "5e-324", "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308", "1.7976931348623157e+308"},
      {std::nan(""), "NaN", "NaN"},
      {kInf, "+Inf", "+Inf"},
      {-kInf, "-Inf", "-Inf"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatFloat(c.value), c.verb) << c.verb;
    EXPECT_EQ(FormatJSONFloat(c.value), c.json) << c.verb;
  }
}

}  // namespace
}  // namespace zendor::kit::gotext
