/*
 * Checks that an unset variable and an empty one both give only the program's own token, and that
 * a set one appends its token; the variable is unset again at the end.
 */
#include "version/user_agent.h"

#include <gtest/gtest.h>

#include "lib/kit/env/env.h"
#include "version/version.h"

namespace zendor::version {
namespace {

TEST(UserAgentTest, NamesTheHostAgentWhenItsVersionIsKnown) {
  const std::string own = "zendor/" + std::string(BuildVersion);
  ASSERT_FALSE(kit::env::Unset("TARVIX_AGENT_VERSION"));
  EXPECT_EQ(UserAgent(), own);
  ASSERT_FALSE(kit::env::Set("TARVIX_AGENT_VERSION", ""));
  EXPECT_EQ(UserAgent(), own);
  ASSERT_FALSE(kit::env::Set("TARVIX_AGENT_VERSION", "2.3.4"));
  EXPECT_EQ(UserAgent(), own + " dravin/2.3.4");
  ASSERT_FALSE(kit::env::Unset("TARVIX_AGENT_VERSION"));
}

}  // namespace
}  // namespace zendor::version
