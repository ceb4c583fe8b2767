/*
 * Table tests that set one scratch variable to each text in turn and check what each env_parse
 * getter returns. A further test checks that the named getters in environment keep their boolean
 * styles. Each test unsets the variables it used at its end.
 */
#include "capability/env_parse.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "capability/environment.h"
#include "lib/kit/env/env.h"

namespace zendor::capability {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr const char* kVar = "ZENDOR_ENV_PARSE_TEST";

// A failed ASSERT_FALSE here records a fatal failure but returns only from SetVar, so the calling
// loop goes on with the old value.
void SetVar(const std::optional<std::string>& value) {
  if (value) {
    ASSERT_FALSE(kit::env::Set(kVar, *value));
  } else {
    ASSERT_FALSE(kit::env::Unset(kVar));
  }
}

// One row per text, holding the expected answer of each of the four boolean readers.
struct BoolCase {
  std::optional<std::string> value;
  bool default_on;
  bool default_off;
  bool explicit_true;   // GetBoolFromEnv(name, true)
  bool explicit_false;  // GetBoolFromEnv(name, false)
};

TEST(EnvParse, ThreeBooleanStyles) {
  // The styles differ only on texts ParseBool rejects. "yes", "tRUE" and " true" read off for both
  // default styles but take the explicit default. Unset and empty read on only for default-on.
  const BoolCase cases[] = {
      {std::nullopt, true, false, true, false},
      {"", true, false, true, false},
      {"1", true, true, true, true},
      {"t", true, true, true, true},
      {"T", true, true, true, true},
      {"TRUE", true, true, true, true},
      {"true", true, true, true, true},
      {"True", true, true, true, true},
      {"0", false, false, false, false},
      {"f", false, false, false, false},
      {"FALSE", false, false, false, false},
      {"False", false, false, false, false},
      {"yes", false, false, true, false},
      {"off", false, false, true, false},
      {"tRUE", false, false, true, false},
      {" true", false, false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("<unset>"));
    SetVar(c.value);
    EXPECT_EQ(GetBoolDefaultOn(kVar), c.default_on);
    EXPECT_EQ(GetBoolDefaultOff(kVar), c.default_off);
    EXPECT_EQ(GetBoolFromEnv(kVar, true), c.explicit_true);
    EXPECT_EQ(GetBoolFromEnv(kVar, false), c.explicit_false);
  }
  SetVar(std::nullopt);
}

// Sets the real variable names in the process environment. The closing loop unsets all four, even
// if they were set before the test.
TEST(EnvParse, NamedGettersKeepTheirStyle) {
  ASSERT_FALSE(kit::env::Set("TARVIX_RELIABLE_DNS_ENABLED", "yes"));
  EXPECT_FALSE(ReliableDnsEnabled());
  EXPECT_TRUE(GetBoolFromEnv("TARVIX_RELIABLE_DNS_ENABLED", true));
  ASSERT_FALSE(kit::env::Set("SENTRY_ENABLED", ""));
  EXPECT_TRUE(SentryEnabled());
  ASSERT_FALSE(kit::env::Set("SENTRY_ENABLED", "off"));
  EXPECT_FALSE(SentryEnabled());
  ASSERT_FALSE(kit::env::Set("TARVIX_STD_LOG_ENABLED", "True"));
  EXPECT_TRUE(StdLogEnabled());
  ASSERT_FALSE(kit::env::Set("TARVIX_STD_LOG_ENABLED", "yes"));
  EXPECT_FALSE(StdLogEnabled());
  ASSERT_FALSE(kit::env::Set("TARVIX_GROUP_ID", "g1"));
  // GroupEnabled looks only at emptiness, so any non-empty ID such as "g1" turns it on.
  EXPECT_TRUE(GroupEnabled());
  ASSERT_FALSE(kit::env::Set("TARVIX_GROUP_ID", ""));
  EXPECT_FALSE(GroupEnabled());
  for (const char* name : {"TARVIX_RELIABLE_DNS_ENABLED", "SENTRY_ENABLED",
                           "TARVIX_STD_LOG_ENABLED", "TARVIX_GROUP_ID"}) {
    ASSERT_FALSE(kit::env::Unset(name));
  }
}

TEST(EnvParse, Durations) {
  const std::chrono::nanoseconds def = seconds(30);
  // "5" without a unit falls back to def while "0" alone is accepted, and "-2s" shows that
  // negative durations pass through.
  const std::pair<std::optional<std::string>, std::chrono::nanoseconds> cases[] = {
      {std::nullopt, def},         {"", def},
      {"300ms", milliseconds(300)}, {"1m30s", seconds(90)},
      {"1.5s", milliseconds(1500)}, {"-2s", seconds(-2)},
      {"0", seconds(0)},           {"5", def},
      {"10 s", def},               {"1d", def},
  };
  for (const auto& [value, want] : cases) {
    SCOPED_TRACE(value.value_or("<unset>"));
    SetVar(value);
    EXPECT_EQ(GetDurationFromEnv(kVar, def), want);
  }
  SetVar(std::nullopt);
}

TEST(EnvParse, IntegersAndFractions) {
  // "+4" loses its '+' and reads as 4. "+-4", "4x" and the 20-digit overflow all fall back to 16.
  const std::pair<std::optional<std::string>, std::int64_t> ints[] = {
      {std::nullopt, 16}, {"", 16}, {"8", 8}, {"-3", -3}, {"+4", 4},
      {"4x", 16},         {"+-4", 16}, {"99999999999999999999", 16},
  };
  for (const auto& [value, want] : ints) {
    SCOPED_TRACE(value.value_or("<unset>"));
    SetVar(value);
    EXPECT_EQ(GetIntFromEnv(kVar, 16), want);
  }
  SetVar("0.25");
  EXPECT_EQ(GetFractionFromEnv(kVar), 0.25);
  SetVar("half");
  EXPECT_EQ(GetFractionFromEnv(kVar), 0);
  SetVar(std::nullopt);
}

}  // namespace
}  // namespace zendor::capability
