#include "record/record.h"

#include <gtest/gtest.h>

namespace zendor::record {
namespace {

Field Metric(std::string label, Value value) { return Field{std::move(label), std::move(value), true, {}, {}}; }
Field Dimension(std::string label, Value value) { return Field{std::move(label), std::move(value), false, {}, {}}; }

TEST(RecordTest, IsExportable) {
  struct Case {
    const char* name;
    Record record;
    bool want;
  };
  const Case cases[] = {
      {"metric", Record{0, "m", {Metric("v", 1.0)}, false, {}}, true},
      {"dropped", Record{0, "m", {Metric("v", 1.0)}, true, {}}, false},
      {"dimensions only", Record{0, "m", {Dimension("d", "x")}, false, {}}, false},
      {"no fields", Record{0, "m", {}, false, {}}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.record.IsExportable(), c.want) << c.name;
}

TEST(RecordTest, ToInfluxRoundsFloatsAndKeepsOtherValues) {
  Record record{0, "if", {Metric("a", 0.123456789012345), Metric("b", 2.5e-11),
                          Metric("c", std::int64_t{-7}), Metric("d", std::uint64_t{9}),
                          Metric("e", true), Metric("f", std::string("up"))},
                false, std::chrono::system_clock::time_point(std::chrono::seconds(5))};
  influx::Point point = record.ToInflux();
  EXPECT_EQ(point.Measurement, "if");
  EXPECT_EQ(point.Time, record.Time);
  ASSERT_EQ(point.Fields.size(), 6u);
  EXPECT_EQ(std::get<double>(point.Fields[0].second), 0.123456789);
  EXPECT_EQ(std::get<double>(point.Fields[1].second), 0.0);
  EXPECT_EQ(std::get<std::int64_t>(point.Fields[2].second), -7);
  EXPECT_EQ(std::get<std::uint64_t>(point.Fields[3].second), 9u);
  EXPECT_EQ(std::get<bool>(point.Fields[4].second), true);
  EXPECT_EQ(std::get<std::string>(point.Fields[5].second), "up");
}

TEST(RecordTest, ToInfluxTagsAndSkippedFields) {
  Field disabled = Metric("off", 3.0);
  disabled.Output = OutputDisabled;
  Record record{0, "m",
                {Dimension("n", std::int64_t{42}), Dimension("path", std::string("c:\\")),
                 Dimension("f", 1.5), Metric("empty", std::string()), Dimension("blank", std::string()),
                 Dimension("absent", std::monostate{}), disabled, Dimension("n", std::string("later")),
                 Metric("v", std::int64_t{1})},
                false, {}};
  influx::Point point = record.ToInflux();
  using Tags = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(point.Tags, (Tags{{"n", "later"}, {"path", "c:\\ "}, {"f", "1.5"}}));
  ASSERT_EQ(point.Fields.size(), 1u);
  EXPECT_EQ(point.Fields[0].first, "v");
}

TEST(RecordTest, OutputEnabledForEveryValueButDisabled) {
  EXPECT_TRUE(OutputEnabled.Enabled());
  EXPECT_FALSE(OutputDisabled.Enabled());
  EXPECT_TRUE(Output{2}.Enabled());
}

TEST(RecordTest, HashString) {
  EXPECT_EQ(HashString(""), 0);
  EXPECT_EQ(HashString("a"), 97);
  EXPECT_EQ(HashString("ab"), 3105);
  EXPECT_EQ(HashString("é"), 0xE9);                      // one code point, not two bytes
  EXPECT_EQ(HashString("\xff"), 0xFFFD);                 // invalid byte
  EXPECT_EQ(HashString("router-01.example.net.a.long.name"), -16222670);  // wraps around
}

}  // namespace
}  // namespace zendor::record
