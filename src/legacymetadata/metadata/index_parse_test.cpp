/*
 * Table-driven checks of the index parsers that pin exact error texts and edge cases: extra or
 * missing index parts, zoned and v4-mapped addresses, unknown address types, asdot forms and
 * out-of-range route-target indices.
 */
#include "legacymetadata/metadata/index_parse.h"

#include <gtest/gtest.h>

#include "legacymetadata/api/ip.h"

namespace zendor::legacymetadata::metadata {
namespace {

// Renders raw bytes with api::IPText so cases compare readable text.
std::string IPOrNone(const std::optional<std::string>& ip) { return ip ? api::IPText(*ip) : "none"; }

TEST(ParseIPFromOIDIndex, EachAddressColumnReadsItsOwnIndexForm) {
  struct Case {
    const char* column;
    const char* index;
    const char* want;
  };
  // "10.0.1" has too few parts to trim to an address, "2.16.32.1.13.184" holds only four of
  // sixteen bytes, and ifDescr is not an address column.
  const Case cases[] = {
      {"ipAdEntIfIndex", "10.0.0.1", "10.0.0.1"},
      {"ipAdEntNetMask", "10.0.0.1.7", "10.0.0.1"},  // extra parts after the address
      {"ipAdEntIfIndex", "10.0.1", "none"},
      {"ipAddressIfIndex", "1.4.192.0.2.1", "192.0.2.1"},
      {"ipAddressPrefix", "2.16.32.1.13.184.0.0.0.0.0.0.0.0.0.0.0.1", "2001:db8::1"},
      {"ipAddressIfIndex", "2.16.32.1.13.184", "none"},
      {"ipAddressIfIndex", "4.20.254.128.0.0.0.0.0.0.0.0.0.0.0.0.0.1.0.0.0.3", "none"},  // zoned
      {"ifDescr", "10.0.0.1", "none"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IPOrNone(ParseIPFromOIDIndex(c.column, c.index)), c.want) << c.column << " " << c.index;
  }
  EXPECT_EQ(IPOrNone(ParseIPv6FromOIDIndex("32.1.13.184.0.0.0.0.0.0.0.0.0.0.0.x")), "none");
  // A v4-mapped address passes the 16-byte check and IPText prints it dotted.
  EXPECT_EQ(IPOrNone(ParseIPv6FromOIDIndex("0.0.0.0.0.0.0.0.0.0.255.255.10.0.0.1")), "10.0.0.1");
}

TEST(ParseIfIndexAndNetmask, ReadsThePrefixTablePointer) {
  auto v4 = ParseIfIndexAndNetmaskFromOIDIndex("ipAddressPrefix", ".1.3.6.1.2.1.4.32.1.5.7.1.4.10.0.0.0.24");
  ASSERT_TRUE(v4);
  EXPECT_EQ(v4->ifIndex, "7");
  EXPECT_EQ(IPOrNone(v4->mask), "255.255.255.0");
  auto v6 = ParseIfIndexAndNetmaskFromOIDIndex(
      "ipAddressPrefix", ".1.3.6.1.2.1.4.32.1.5.3.2.16.32.1.13.184.0.0.0.0.0.0.0.0.0.0.0.0.64");
  ASSERT_TRUE(v6);
  EXPECT_EQ(IPOrNone(v6->mask), "ffff:ffff:ffff:ffff::");
  // Type 4 is neither family: parsing succeeds but sets no mask.
  auto unknown_type = ParseIfIndexAndNetmaskFromOIDIndex("ipAddressPrefix", ".1.3.6.1.2.1.4.32.1.5.3.4.20.1.64");
  ASSERT_TRUE(unknown_type);
  EXPECT_FALSE(unknown_type->mask);

  // "0.0" lacks the column text, so the split yields a single piece.
  EXPECT_EQ(ParseIfIndexAndNetmaskFromOIDIndex("ipAddressPrefix", "0.0").error().Message(),
            "invalid result 0.0 for oidName ipAddressPrefix");
  EXPECT_EQ(ParseIfIndexAndNetmaskFromOIDIndex("ipAddressPrefix", ".1.3.6.1.2.1.4.32.1.5.7.1.4.x").error().Message(),
            "invalid prefix length string value from ipAddressPrefix, value .1.3.6.1.2.1.4.32.1.5.7.1.4.x");
  EXPECT_EQ(ParseIfIndexAndNetmaskFromOIDIndex("ipAdEntNetMask", "").error().Message(),
            "invalid oidName ipAdEntNetMask");
}

TEST(RouteTargets, ExpandAsdotAndConvert) {
  struct Case {
    const char* in;
    const char* out;
  };
  // "1.10:20:30" has one dot and is expanded, but its three colon pieces keep only the ASN.
  const Case cases[] = {
      {"1.10:20", "65546:20"}, {"65000:100", "65000:100"}, {"192.0.2.1:7", "192.0.2.1:7"}, {"1.10", "65546"},
      {"1.10:20:30", "65546"},
  };
  for (const auto& c : cases) EXPECT_EQ(ExpandASDotNotationRouteTarget(c.in).value(), c.out) << c.in;
  EXPECT_EQ(ExpandASDotNotationRouteTarget("x.1:5").error().Message(),
            "failed to parse extended community ASN from x.1:5: failed to parse high-order ASdot ASN x.1: "
            "strconv.ParseUint: parsing \"x\": invalid syntax");

  EXPECT_EQ(ConvertRouteTarget("3", "2", "65000:1"), (api::VrfRouteTarget{3, "export", "65000:1"}));
  EXPECT_EQ(ConvertRouteTarget("x", "1", "a").Index, 0);
  // 99999999999 fits in long long, so it is clamped rather than out of range; type "9" passes
  // through.
  EXPECT_EQ(ConvertRouteTarget("99999999999", "3", "a"), (api::VrfRouteTarget{2147483647, "both", "a"}));
  EXPECT_EQ(ConvertRouteTarget("-99999999999", "9", "a"), (api::VrfRouteTarget{-2147483648, "9", "a"}));
}

TEST(ParseStringIndexEncoding, BytesModulo256) {
  EXPECT_EQ(ParseStringIndexEncoding("114.101.100").value(), "red");
  // 370 modulo 256 is 114, 'r'.
  EXPECT_EQ(ParseStringIndexEncoding("370").value(), "r");
  EXPECT_FALSE(ParseStringIndexEncoding(""));
  EXPECT_FALSE(ParseStringIndexEncoding("114.x"));
}

}  // namespace
}  // namespace zendor::legacymetadata::metadata
