/*
 * Checks SetFromCidr on valid and invalid input for both families, and that IPText prints RFC 5952
 * text and shows IPv4-mapped addresses dotted.
 */
#include "legacymetadata/api/ip_addr.h"

#include <gtest/gtest.h>

#include "legacymetadata/api/ip.h"

namespace zendor::legacymetadata::api {
namespace {

TEST(SetFromCidr, KeepsTheAddressAndWritesTheMaskOfItsFamily) {
  struct Case {
    const char* cidr;
    const char* address;
    const char* netmask;
  };
  // The mapped case prints its address dotted but keeps a 16-byte hexadecimal mask, because the
  // mask's width follows the parsed byte length rather than the printed form.
  const Case cases[] = {
      {"10.1.2.3/24", "10.1.2.3", "255.255.255.0"},
      {"10.1.2.3/0", "10.1.2.3", "0.0.0.0"},
      {"10.1.2.3/32", "10.1.2.3", "255.255.255.255"},
      {"2001:db8::1/64", "2001:db8::1", "ffffffffffffffff0000000000000000"},
      {"2001:DB8:0:0:0:0:0:1/127", "2001:db8::1", "fffffffffffffffffffffffffffffffe"},
      {"::ffff:10.0.0.1/120", "10.0.0.1", "ffffffffffffffffffffffffffffff00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cidr);
    IPAddr addr;
    ASSERT_FALSE(addr.SetFromCidr(c.cidr));
    EXPECT_EQ(addr.Address, c.address);
    EXPECT_EQ(addr.Netmask, c.netmask);
  }
}

TEST(SetFromCidr, ErrorLeavesTheRecordAsItWas) {
  // "-1" fails the digit check and "fe80::1%eth0" fails in ParseIP because of its zone. "/24" and
  // "host/24" have no address that parses.
  for (const char* bad : {"10.1.2.3", "10.1.2.3/33", "10.1.2.3/-1", "10.1.2.3/", "10.1.2/24",
                          "2001:db8::1/129", "fe80::1%eth0/64", "host/24", "/24"}) {
    SCOPED_TRACE(bad);
    IPAddr addr{"192.0.2.1", "255.255.255.0"};
    auto err = addr.SetFromCidr(bad);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message(), std::string("invalid CIDR address: ") + bad);
    EXPECT_EQ(addr, (IPAddr{"192.0.2.1", "255.255.255.0"}));
  }
}

TEST(IPText, FollowsRfc5952AndPrintsMappedAddressesDotted) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},  // first of two equal runs
      {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},  // one zero group stays
      {"::", "::"},
      {"::1.2.3.4", "::102:304"},
      {"::ffff:1.2.3.4", "1.2.3.4"},
      {"ffff:ffff:ffff:ffff::", "ffff:ffff:ffff:ffff::"},
      {"1:0:0:2:0:0:0:3", "1:0:0:2::3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto bytes = ParseIP(c.in);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(IPText(*bytes), c.out);
  }
  // Three bytes match neither width, so the "?" plus hexadecimal branch is taken.
  EXPECT_EQ(IPText(std::string("\x0a\x00\x01", 3)), "?0a0001");
}

}  // namespace
}  // namespace zendor::legacymetadata::api
