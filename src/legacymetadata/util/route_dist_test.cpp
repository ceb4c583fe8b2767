/*
 * Checks route-distinguisher encoding against exact 64-bit values and exact error texts, ASN
 * parsing in plain and asdot forms, and decoding of 8-byte values back to text.
 */
#include "legacymetadata/util/route_dist.h"

#include <gtest/gtest.h>

namespace zendor::legacymetadata::util {
namespace {

TEST(GetRouteDistVal, EncodesEachAdministratorType) {
  struct Case {
    const char* text;
    std::uint64_t value;
  };
  // Each value is the type shifted left by 48 plus the administrator and assigned number in their
  // fields; for example 65000:100 is 65000 << 32 | 100 = 279172874240100.
  const Case cases[] = {
      {"65000:100", 279172874240100},        // type 0
      {"192.0.2.1:5", 492581242863621},      // type 1
      {"4200000000:7", 838201153421319},     // type 2
      {"1.10:20", 562954249043988},          // asdot, AS 65546
      {"65000L:4000000000", 279176874240000},  // type 0 keeps a 32-bit number
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto value = GetRouteDistVal(c.text);
    ASSERT_TRUE(value) << value.error();
    EXPECT_EQ(*value, c.value);
  }
}

TEST(GetRouteDistVal, RejectsMalformedText) {
  struct Case {
    const char* text;
    const char* error;
  };
  // The IPv6 text fails on its colon count before any address parsing; an assigned-number error is
  // returned unwrapped, while an ASN error carries both wrapping prefixes.
  const Case cases[] = {
      {"192.0.2.1:70000", "malformed route-distinguisher local admin value: 192.0.2.1:70000"},
      {"2001:db8::1:5", "malformed route-distinguisher: 2001:db8::1:5"},
      {"65000", "malformed route-distinguisher: 65000"},
      {"x:5", "failed to parse route-distinguisher ASN from x:5: failed to parse ASplain ASN x: "
              "strconv.ParseUint: parsing \"x\": invalid syntax"},
      {"65000:y", "strconv.ParseUint: parsing \"y\": invalid syntax"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto value = GetRouteDistVal(c.text);
    ASSERT_FALSE(value);
    EXPECT_EQ(value.error().Message(), c.error);
  }
}

TEST(ParseASN, PlainAsdotAndTrailingL) {
  EXPECT_EQ(ParseASN("65000L").value(), 65000u);
  EXPECT_EQ(ParseASN("1.10").value(), 65546u);
  EXPECT_EQ(ParseASN("4294967295").value(), 4294967295u);
  // 4294967296 is one past the 32-bit range; "1.2.3" has three parts, so it is parsed as plain and
  // fails.
  EXPECT_FALSE(ParseASN("4294967296"));
  EXPECT_FALSE(ParseASN("1.2.3"));
  EXPECT_EQ(ParseASN("x.1").error().Message(),
            "failed to parse high-order ASdot ASN x.1: strconv.ParseUint: parsing \"x\": invalid syntax");
}

TEST(GetRouteDistinguisher, PrintsEachTypeAndRejectsShortOrUnknown) {
  using namespace std::string_literals;
  EXPECT_EQ(GetRouteDistinguisher("\x00\x00\xfd\xe8\x00\x00\x00\x64"s), "65000:100");
  EXPECT_EQ(GetRouteDistinguisher("\x00\x01\xc0\x00\x02\x01\x00\x05"s), "192.0.2.1:5");
  EXPECT_EQ(GetRouteDistinguisher("\x00\x02\x00\x01\x00\x0a\x00\x14"s), "1.10:20");
  // The first input is one byte short of eight; the second has a type outside the three known
  // ones.
  EXPECT_EQ(GetRouteDistinguisher("\x00\x00\xfd\xe8\x00\x00\x00"s), "");
  EXPECT_EQ(GetRouteDistinguisher("\x00\x03\x00\x01\x00\x0a\x00\x14"s), "");
}

}  // namespace
}  // namespace zendor::legacymetadata::util
