/*
 * Checks the hash against fixed vectors, the partition decision against a table of environment
 * settings, and that unparsable group numbers end the process. The fixture clears all three
 * variables before and after each test, so no setting leaks between tests.
 */
#include "capability/partition.h"

#include <optional>

#include <gtest/gtest.h>

#include "capability/murmur3.h"
#include "lib/kit/env/env.h"

namespace zendor::capability {
namespace {

TEST(Murmur3Test, KnownVectorsWithSeedZero) {
  EXPECT_EQ(Murmur3Sum32(""), 0u);
  EXPECT_EQ(Murmur3Sum32("hello"), 0x248bfa47u);
  EXPECT_EQ(Murmur3Sum32("The quick brown fox jumps over the lazy dog"), 0x2e4ff723u);
}

class PartitionTest : public testing::Test {
 protected:
  void SetUp() override { Group(std::nullopt, std::nullopt, std::nullopt); }
  void TearDown() override { Group(std::nullopt, std::nullopt, std::nullopt); }

  // An absent value unsets the variable, which keeps "unset" and "empty" as separate cases.
  static void Set(const char* name, std::optional<std::string> value) {
    if (value) {
      ASSERT_FALSE(kit::env::Set(name, *value));
    } else {
      ASSERT_FALSE(kit::env::Unset(name));
    }
  }
  static void Group(std::optional<std::string> id, std::optional<std::string> count,
                    std::optional<std::string> index) {
    Set("TARVIX_GROUP_ID", id);
    Set("TARVIX_GROUP_RUNNING_COUNT", count);
    Set("TARVIX_GROUP_INDEX", index);
  }
};

TEST_F(PartitionTest, AssignsByHashModuloCount) {
  struct Case {
    const char* name;
    std::optional<std::string> id, count, index;
    const char* key;
    bool assigned;
  };
  // "router-2" hashes to 0x8754e7c9: 0 modulo 3 taken unsigned, -2 if it were signed.
  const Case cases[] = {
      {"partitioning off", std::nullopt, "3", "1", "hello", true},
      {"empty group id", "", "3", "1", "hello", true},
      {"count unset", "g", std::nullopt, "1", "hello", true},
      {"count zero", "g", "0", "1", "hello", true},
      {"count one, index zero", "g", "1", "0", "router-2", true},
      {"count one, index one", "g", "1", "1", "router-2", false},
      {"index at the count", "g", "3", "3", "hello", false},
      {"hash at or above 2^31", "g", "3", "0", "router-2", true},
      {"hello to index 1 of 3", "g", "3", "1", "hello", true},
      {"hello not to index 2 of 3", "g", "3", "2", "hello", false},
      {"empty name to index 0", "g", "3", "0", "", true},
      {"empty index reads 0", "g", "3", "", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case sets all three variables, so nothing carries over from the case before.
    Group(c.id, c.count, c.index);
    EXPECT_EQ(IsPartitionAssigned(c.key), c.assigned);
  }
}

TEST_F(PartitionTest, UnparsableGroupNumbersStopTheProcess) {
  // The threadsafe style starts the child by re-running the test binary rather than forking the
  // running process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Sign characters are refused for an unsigned number, as is trailing text and a value one past
  // the maximum.
  for (const char* bad : {"-1", "+1", "1x", "4294967296"}) {
    SCOPED_TRACE(bad);
    Group("g", "3", bad);
    EXPECT_EXIT(GroupIndex(), testing::ExitedWithCode(2), "Unexpected error: TARVIX_GROUP_INDEX");
  }
  // The largest unsigned 32-bit value is the upper bound that still parses.
  Group("g", "4294967295", "0");
  EXPECT_EQ(GroupRunningCount(), 4294967295u);
}

}  // namespace
}  // namespace zendor::capability
