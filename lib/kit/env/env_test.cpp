/*
 * Exercises env's functions against the real process environment, using variable names prefixed
 * ZENDOR_ENV_TEST. A default Error is false, so ASSERT_FALSE on a result means the call succeeded.
 */
#include "lib/kit/env/env.h"

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace zendor::kit::env {
namespace {

TEST(EnvTest, SetGetUnset) {
  const std::string name = "ZENDOR_ENV_TEST_VAR";
  // Unsetting first clears any value left over from an earlier run, so the nullopt check starts
  // from a known state.
  ASSERT_FALSE(Unset(name));
  EXPECT_EQ(Get(name), std::nullopt);

  ASSERT_FALSE(Set(name, "a=b c"));
  EXPECT_EQ(Get(name), "a=b c");

  // Set but empty is not the same as unset.
  ASSERT_FALSE(Set(name, ""));
  EXPECT_EQ(Get(name), "");

  ASSERT_FALSE(Unset(name));
  EXPECT_EQ(Get(name), std::nullopt);
  // Removing an already unset variable still succeeds, so this second Unset returns no error.
  EXPECT_FALSE(Unset(name));
}

TEST(EnvTest, RefusesBadNames) {
  for (std::string_view name : {std::string_view(""), std::string_view("A=B"),
                                std::string_view("A\0B", 3)}) {
    // Each of the three names fails both Set and Unset in CheckName; the third is built with an
    // explicit length so that its NUL stays in the view.
    EXPECT_TRUE(Set(name, "x")) << name;
    EXPECT_TRUE(Unset(name)) << name;
  }
  EXPECT_TRUE(Set("ZENDOR_ENV_TEST_NUL", std::string_view("a\0b", 3)));
  // The refused Set must not have created the variable with a truncated value such as "a".
  EXPECT_EQ(Get("ZENDOR_ENV_TEST_NUL"), std::nullopt);
}

TEST(EnvTest, EnvironIsASnapshot) {
  ASSERT_FALSE(Set("ZENDOR_ENV_TEST_LIST", "1"));
  std::vector<std::string> entries = Environ();
  ASSERT_FALSE(Unset("ZENDOR_ENV_TEST_LIST"));
  // This entries vector was copied before the Unset, so it still holds the entry, while the fresh
  // snapshot below must not.
  EXPECT_NE(std::find(entries.begin(), entries.end(), "ZENDOR_ENV_TEST_LIST=1"), entries.end());
  entries = Environ();
  EXPECT_EQ(std::find(entries.begin(), entries.end(), "ZENDOR_ENV_TEST_LIST=1"), entries.end());
}

// Writers and readers at once: under the lock no reader sees a torn value.
TEST(EnvTest, ConcurrentReadersAndWriters) {
  // Each thread owns one variable, so a Get right after its own Set must see exactly that value,
  // while Environ walks the environment as the other threads change it; an ASSERT failing inside
  // the lambda returns only from that lambda.
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      const std::string name = "ZENDOR_ENV_TEST_RACE_" + std::to_string(t);
      for (int i = 0; i < 500; ++i) {
        ASSERT_FALSE(Set(name, std::to_string(i)));
        ASSERT_EQ(Get(name), std::to_string(i));
        Environ();
        ASSERT_FALSE(Unset(name));
      }
    });
  }
  for (auto& thread : threads) thread.join();
}

}  // namespace
}  // namespace zendor::kit::env
