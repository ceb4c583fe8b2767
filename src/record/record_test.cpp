/*
 * Checks the export rule of records, which output values count as enabled, and worked values of
 * the string hash.
 */
#include "record/record.h"

#include <gtest/gtest.h>

namespace zendor::record {
namespace {

// Builds a metric field with default output and time.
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

TEST(RecordTest, OutputEnabledForEveryValueButDisabled) {
  EXPECT_TRUE(OutputEnabled.Enabled());
  EXPECT_FALSE(OutputDisabled.Enabled());
  // Only the value 1 disables output, so 2 counts as enabled.
  EXPECT_TRUE(Output{2}.Enabled());
}

TEST(RecordTest, HashString) {
  EXPECT_EQ(HashString(""), 0);
  EXPECT_EQ(HashString("a"), 97);
  // 31 * 97 + 98 = 3105.
  EXPECT_EQ(HashString("ab"), 3105);
  // é is hashed as its single code point 0xE9, not as its two UTF-8 bytes.
  EXPECT_EQ(HashString("é"), 0xE9);                      // one code point, not two bytes
  EXPECT_EQ(HashString("\xff"), 0xFFFD);                 // invalid byte
  EXPECT_EQ(HashString("router-01.example.net.a.long.name"), -16222670);  // wraps around
}

}  // namespace
}  // namespace zendor::record
