#include "disco/address_walk.h"

#include <gtest/gtest.h>

namespace zendor::disco {
namespace {

std::vector<std::string> Walk(const std::string& text) {
  AddressWalk walk(config::ParseAddressPrefix(text).value());
  std::vector<std::string> addresses;
  while (auto address = walk.Next()) addresses.push_back(*address);
  return addresses;
}

TEST(AddressWalkTest, WalksFromThePrefixAddressToTheEndOfThePrefix) {
  struct Case {
    std::string prefix;
    std::vector<std::string> addresses;
  };
  const std::vector<Case> cases = {
      // Network and broadcast addresses are probed too.
      {"192.0.2.0/30", {"192.0.2.0", "192.0.2.1", "192.0.2.2", "192.0.2.3"}},
      // An unaligned prefix starts at its own address.
      {"192.0.2.5/30", {"192.0.2.5", "192.0.2.6", "192.0.2.7"}},
      {"10.0.1.255/23", {"10.0.1.255"}},
      {"10.0.0.1/32", {"10.0.0.1"}},
      // The top of the address space ends the walk instead of wrapping.
      {"255.255.255.254/31", {"255.255.255.254", "255.255.255.255"}},
      {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff/128", {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"}},
      {"2001:db8::fe/127", {"2001:db8::fe", "2001:db8::ff"}},
      {"2001:db8::ff/120", {"2001:db8::ff"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Walk(c.prefix), c.addresses) << c.prefix;
}

TEST(AddressWalkTest, AWideRangeCarriesAcrossBytes) {
  std::vector<std::string> addresses = Walk("10.1.0.0/16");
  ASSERT_EQ(addresses.size(), 65536u);
  EXPECT_EQ(addresses[256], "10.1.1.0");
  EXPECT_EQ(addresses.back(), "10.1.255.255");
}

}  // namespace
}  // namespace zendor::disco
