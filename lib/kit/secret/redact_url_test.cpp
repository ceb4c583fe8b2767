/*
 * Checks that user information and query are masked while port, path and fragment stay, and that a
 * plain URL is unchanged.
 */
#include "lib/kit/secret/redact_url.h"

#include <gtest/gtest.h>

namespace zendor::kit::secret {
namespace {

TEST(RedactURLTest, HidesUserInfoAndQuery) {
  EXPECT_EQ(RedactURL("https://user:pw@host:8086/p?token=x#f"),
            "https://REDACTED@host:8086/p?REDACTED#f");
  EXPECT_EQ(RedactURL("https://host/p"), "https://host/p");
}

}  // namespace
}  // namespace zendor::kit::secret
