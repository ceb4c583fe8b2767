/*
 * Tests the text, mapping and JSON forms of an interval, and that an output value is written only
 * when it differs from the default.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "config/interval.h"
#include "config/output_value.h"
#include "config/yaml/yaml_parse.h"

namespace zendor::config {
namespace {

using std::chrono::seconds;

TEST(IntervalTest, Forms) {
  auto root = ParseYaml("text: 30s\nmapping: {period: 30s}\nzero: 0s\nwith_delay: {period: 1m, delay: yes}\n");
  ASSERT_TRUE(root);
  // Content alternates keys and values, so the odd indexes hold the four interval nodes.
  const auto& content = (*root)->content;
  EXPECT_EQ(DecodeInterval(*content[1]).value(), (Interval{seconds(30), true}));
  EXPECT_EQ(DecodeInterval(*content[3]).value(), (Interval{seconds(30), false}));
  // A zero period decodes without error but is not Valid.
  auto zero = DecodeInterval(*content[5]);
  ASSERT_TRUE(zero);
  EXPECT_FALSE(zero->Valid());
  EXPECT_EQ(DecodeInterval(*content[7]).value(), (Interval{seconds(60), true}));

  EXPECT_EQ(IntervalFromJson(nlohmann::json("1m30s")).value(), (Interval{seconds(90), true}));
  EXPECT_EQ(IntervalFromJson(nlohmann::json(90)).error().Message(),
            "json: cannot read number as an interval");
  // A text without a unit is refused.
  EXPECT_FALSE(IntervalFromJson(nlohmann::json("90")));
}

TEST(OutputValueTest, WritesOnlyTheNonDefault) {
  EXPECT_EQ(EncodeOutputValue(OutputValue{OutputValue::kNotWritten})->value, "false");
  EXPECT_TRUE(EncodeOutputValue(OutputValue{})->IsNull());
}

}  // namespace
}  // namespace zendor::config
