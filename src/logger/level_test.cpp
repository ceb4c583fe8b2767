/*
 * Checks ParseLevel on names in mixed case, on signed ranks and on rejected texts with their exact
 * messages, then LevelName on named levels and NoLevel, then ParseModule's exact spellings.
 */
#include "logger/level.h"

#include <gtest/gtest.h>

#include "logger/module.h"

namespace zendor::logger {
namespace {

TEST(LevelTest, ParsesNamesAndRanks) {
  // 127 and -128 are the int8 ends; they parse although they have no name.
  const std::vector<std::pair<std::string_view, Level>> good = {
      {"trace", Level::Trace},  {"DEBUG", Level::Debug},       {"Info", Level::Info},
      {"wArN", Level::Warn},    {"error", Level::Error},       {"fatal", Level::Fatal},
      {"PANIC", Level::Panic},  {"Disabled", Level::Disabled},
      {"-1", Level::Trace},     {"+2", Level::Warn},           {"7", Level::Disabled},
      {"127", Level(127)},      {"-128", Level(-128)},
  };
  for (const auto& [text, level] : good) {
    auto parsed = ParseLevel(text);
    ASSERT_TRUE(parsed.has_value()) << text;
    EXPECT_EQ(*parsed, level) << text;
  }
  // Empty text and "nolevel" fail although NoLevel's name is empty; twenty digits overflow the
  // number parse itself, so they are unknown rather than out of bounds.
  const std::vector<std::pair<std::string_view, std::string_view>> bad = {
      {"", "Unknown Level String: '', defaulting to NoLevel"},
      {"verbose", "Unknown Level String: 'verbose', defaulting to NoLevel"},
      {"nolevel", "Unknown Level String: 'nolevel', defaulting to NoLevel"},
      {"1.5", "Unknown Level String: '1.5', defaulting to NoLevel"},
      {"+-1", "Unknown Level String: '+-1', defaulting to NoLevel"},
      {"-", "Unknown Level String: '-', defaulting to NoLevel"},
      {"99999999999999999999", "Unknown Level String: '99999999999999999999', defaulting to NoLevel"},
      {"128", "Out-Of-Bounds Level: '128', defaulting to NoLevel"},
      {"-129", "Out-Of-Bounds Level: '-129', defaulting to NoLevel"},
  };
  for (const auto& [text, message] : bad) {
    auto parsed = ParseLevel(text);
    ASSERT_FALSE(parsed.has_value()) << text;
    // Messages are compared whole, quoting the input.
    EXPECT_EQ(parsed.error().Message(), message);
  }
}

TEST(LevelTest, NamesOfLevels) {
  EXPECT_EQ(LevelName(Level::Trace), "trace");
  EXPECT_EQ(LevelName(Level::Panic), "panic");
  EXPECT_EQ(LevelName(Level::Disabled), "disabled");
  // NoLevel's name is empty, matching that entries write no level member for it.
  EXPECT_EQ(LevelName(Level::NoLevel), "");
}

TEST(ModuleTest, ParsesExactSpellingsOnly) {
  EXPECT_EQ(ParseModule("influx").value(), Module::Influx);
  EXPECT_EQ(ModuleName(Module::Gnmi), "gnmi");
  // Upper case, a trailing space and empty text all fail, each quoted in the message.
  for (std::string_view text : {"SNMP", "snmp ", ""}) {
    auto parsed = ParseModule(text);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().Message(), fmt::format("invalid module: {}", text));
  }
}

}  // namespace
}  // namespace zendor::logger
