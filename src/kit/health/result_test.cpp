/*
 * Checks the JSON form of a health Result and the table that maps each status to its serving
 * status and default log level.
 */
#include "kit/health/result.h"

#include <gtest/gtest.h>

namespace zendor::kit::health {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

TEST(ResultTest, JSONMembersComeInOrderAndEmptyMapsAreLeftOut) {
  // 123400 microseconds come out as .1234 in the expected text: trailing zeros of the fraction are
  // dropped.
  const auto when = sys_days{2026y / January / 22} + 14h + 49min + 13s + 123400us;
  Result result{.Timestamp = when, .Status = "failing",
                .Failures = {{"b", "down"}, {"a", "slow"}},
                .Details = {{"z", {{"k", 1}, {"c", true}}}, {"a", "v1"}}};
  // Failures are given b then a and details z then a, yet the output sorts keys at every level,
  // nested maps included.
  EXPECT_EQ(MarshalResult(result),
            R"({"timestamp":"2026-01-22T14:49:13.1234Z","status":"failing",)"
            R"("failures":{"a":"slow","b":"down"},"details":{"a":"v1","z":{"c":true,"k":1}}})");
  // With ZeroTime as the second argument, the timestamp is the zero time with no fraction, and the
  // empty failures and details are left out.
  EXPECT_EQ(MarshalResult({.Timestamp = when, .Status = "ok", .Failures = {}, .Details = {}},
                          gotext::ZeroTime()),
            R"({"timestamp":"0001-01-01T00:00:00Z","status":"ok"})");
}

TEST(ResultTest, StatusMappings) {
  struct Case {
    std::string_view status;
    ServingStatus serving;
    logger::Level level;
  };
  const Case cases[] = {
      {StatusOk, ServingStatus::kServing, logger::Level::Info},
      {StatusInitializing, ServingStatus::kNotServing, logger::Level::Info},
      {StatusOldResult, ServingStatus::kUnknown, logger::Level::Warn},
      {StatusFailing, ServingStatus::kNotServing, logger::Level::Error},
      {StatusTimeout, ServingStatus::kNotServing, logger::Level::Error},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    EXPECT_EQ(ServingStatusOf(c.status), c.serving);
    EXPECT_EQ(DefaultLogLevelFunc(c.status), c.level);
  }
}

}  // namespace
}  // namespace zendor::kit::health
