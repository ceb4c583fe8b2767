/*
 * Checks how ToInflux turns a record's fields into a point. It covers float rounding, how each
 * other kind of value passes through, and which fields become tags, which become fields and which
 * are skipped.
 */
#include "influx/record_point.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace zendor::influx {
namespace {

using record::Field;
using record::Record;
using record::Value;

// The third member marks a metric, which becomes a field, or a dimension, which becomes a tag. The
// defaulted output leaves the field enabled.
Field Metric(std::string label, Value value) { return Field{std::move(label), std::move(value), true, {}, {}}; }
Field Dimension(std::string label, Value value) { return Field{std::move(label), std::move(value), false, {}, {}}; }

TEST(ToInfluxTest, RoundsFloatsAndKeepsOtherValues) {
  Record record{0, "if", {Metric("a", 0.123456789012345), Metric("b", 2.5e-11),
                          Metric("c", std::int64_t{-7}), Metric("d", std::uint64_t{9}),
                          Metric("e", true), Metric("f", std::string("up"))},
                false, std::chrono::system_clock::time_point(std::chrono::seconds(5))};
  Point point = ToInflux(record);
  EXPECT_EQ(point.Measurement, "if");
  EXPECT_EQ(point.Time, record.Time);
  ASSERT_EQ(point.Fields.size(), 6u);
  // 0.123456789012345 scaled by 1e10 rounds to 1234567890, which gives 0.123456789 again after
  // dividing back.
  EXPECT_EQ(std::get<double>(point.Fields[0].second), 0.123456789);
  // 2.5e-11 scaled by 1e10 is 0.25, which rounds to 0.
  EXPECT_EQ(std::get<double>(point.Fields[1].second), 0.0);
  EXPECT_EQ(std::get<std::int64_t>(point.Fields[2].second), -7);
  EXPECT_EQ(std::get<std::uint64_t>(point.Fields[3].second), 9u);
  EXPECT_EQ(std::get<bool>(point.Fields[4].second), true);
  EXPECT_EQ(std::get<std::string>(point.Fields[5].second), "up");
}

TEST(ToInfluxTest, KeepsFloatsThatRoundingCannotChange) {
  // Each value scales to 2^52 or more, or overflows to infinity, so it is returned as it is.
  const std::vector<double> values = {1e308, -std::numeric_limits<double>::max(), 1e20,
                                      123456789.0123456789, std::numeric_limits<double>::infinity()};
  Record record{0, "m", {}, false, {}};
  for (double value : values) {
    // The labels v0 to v4 are distinct, so no field replaces another.
    record.Fields.push_back(Metric("v" + std::to_string(record.Fields.size()), value));
  }
  Point point = ToInflux(record);
  ASSERT_EQ(point.Fields.size(), values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    EXPECT_EQ(std::get<double>(point.Fields[i].second), values[i]) << values[i];
  }
}

TEST(ToInfluxTest, TagsAndSkippedFields) {
  Field disabled = Metric("off", 3.0);
  disabled.Output = record::OutputDisabled;
  Record record{0, "m",
                {Dimension("n", std::int64_t{42}), Dimension("path", std::string("c:\\")),
                 Dimension("f", 1.5), Metric("empty", std::string()), Dimension("blank", std::string()),
                 Dimension("absent", std::monostate{}), disabled, Dimension("n", std::string("later")),
                 Metric("v", std::int64_t{1})},
                false, {}};
  Point point = ToInflux(record);
  using Tags = std::vector<std::pair<std::string, std::string>>;
  // The second "n" replaces the value of the first in its place. The trailing backslash gets a
  // blank after it. The empty, blank, absent and disabled fields are left out.
  EXPECT_EQ(point.Tags, (Tags{{"n", "later"}, {"path", "c:\\ "}, {"f", "1.5"}}));
  ASSERT_EQ(point.Fields.size(), 1u);
  EXPECT_EQ(point.Fields[0].first, "v");
}

}  // namespace
}  // namespace zendor::influx
