/*
 * Checks SetLogLevel with names in any letter case, levels that get no confirmation, and texts
 * that are refused, then reads back the global level and the JSON entries a capture writer
 * recorded. Each case resets the level to Info and installs a fresh writer, so entries from
 * earlier cases are never counted.
 */
#include <gtest/gtest.h>

#include "capability/set_log_level.h"
#include "logger/global_level.h"
#include "logger/process.h"
#include "logger/testing/capture_writer.h"

namespace zendor::capability {
namespace {

TEST(SetLogLevelTest, SetsTheLevelAndConfirmsAtIt) {
  const struct {
    const char* text;
    logger::Level level;  // after the call
    std::string error;
    // The entries after "received SetLogLevel request": level and message.
    std::vector<std::pair<std::string, std::string>> then;
  } cases[] = {
      {"WARN", logger::Level::Warn, "", {{"warn", "confirming log level change"}}},
      {"debug", logger::Level::Debug, "", {{"debug", "confirming log level change"}}},
      {"error", logger::Level::Error, "", {{"error", "confirming log level change"}}},
      {"fatal", logger::Level::Fatal, "", {}},
      {"disabled",
       logger::Level::Disabled,
       "",
       {{"info", "caution: changing log level to disabled!"}}},
      {"loud",
       logger::Level::Info,
       "Unknown Level String: 'loud', defaulting to NoLevel",
       {{"error", "failed to set log level"}}},
      {"300",
       logger::Level::Info,
       "Out-Of-Bounds Level: '300', defaulting to NoLevel",
       {{"error", "failed to set log level"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Info is both the starting level and the level a refused text must leave in place.
    logger::SetGlobalLevel(logger::Level::Info);
    auto writer = std::make_shared<logger::CaptureWriter>();
    logger::SetUpProcessLogger(writer);

    auto err = SetLogLevel(c.text);
    EXPECT_EQ(err ? err.Message() : "", c.error);
    EXPECT_EQ(logger::GlobalLevel(), c.level);

    auto entries = writer->Entries();
    // One entry for the request plus those listed in then; fatal lists none because the
    // confirmation switch has no case for it.
    ASSERT_EQ(entries.size(), 1 + c.then.size());
    auto first = nlohmann::json::parse(entries[0]);
    EXPECT_EQ(first["m"], "received SetLogLevel request");
    EXPECT_EQ(first["new-level"], c.text);
    for (std::size_t i = 0; i < c.then.size(); ++i) {
      auto entry = nlohmann::json::parse(entries[1 + i]);
      EXPECT_EQ(entry["l"], c.then[i].first);
      EXPECT_EQ(entry["m"], c.then[i].second);
    }
    // Only confirmations carry new-level, which holds the level's name and here equals the
    // expected log label.
    if (c.then.size() == 1 && c.then[0].second == "confirming log level change") {
      auto confirmation = nlohmann::json::parse(entries[1]);
      EXPECT_EQ(confirmation["new-level"], c.then[0].first);
      if (c.level == logger::Level::Error) {
        // An error confirmation also carries the placeholder error.
        EXPECT_EQ(confirmation["error"], "no error");
      }
    }
  }
  // Restores Info so later tests start from it.
  logger::SetGlobalLevel(logger::Level::Info);
}

}  // namespace
}  // namespace zendor::capability
