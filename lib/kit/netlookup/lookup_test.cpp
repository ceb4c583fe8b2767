#include "lib/kit/netlookup/lookup.h"

#include <netinet/in.h>

#include <gtest/gtest.h>

namespace zendor::kit::netlookup {
namespace {

TEST(LookupHost, NumericHostsWithPortAndFamily) {
  auto v4 = LookupHost("127.0.0.1", "8443");
  ASSERT_TRUE(v4.has_value()) << v4.error().Message();
  ASSERT_EQ(v4->size(), 1u);
  EXPECT_EQ(v4->front().Family(), AF_INET);
  EXPECT_EQ(v4->front().Text(), "127.0.0.1");
  EXPECT_EQ(ntohs(reinterpret_cast<const sockaddr_in*>(v4->front().Get())->sin_port), 8443);

  auto v6 = LookupHost("0:0::1");
  ASSERT_TRUE(v6.has_value()) << v6.error().Message();
  EXPECT_EQ(v6->front().Text(), "::1");

  EXPECT_FALSE(LookupHost("127.0.0.1", "", AF_INET6).has_value());
}

TEST(LookupHost, UnknownNameNamesTheHost) {
  auto missing = LookupHost("no-such-host.invalid");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().Message().starts_with("lookup no-such-host.invalid: "))
      << missing.error().Message();
}

}  // namespace
}  // namespace zendor::kit::netlookup
