/*
 * Checks which client lines the adapter passes at each global level, reading the level and message
 * back from the captured JSON entries.
 */
#include "logger/influx_adapter.h"

#include <gtest/gtest.h>

#include "logger/testing/capture_writer.h"

namespace zendor::logger {
namespace {

class InfluxAdapterTest : public testing::Test {
 protected:
  // The global level is process-wide, so each test restores the start value.
  void TearDown() override { SetGlobalLevel(Level::Info); }

  // The messages the adapter writes with the global level at level.
  std::vector<std::string> Written(Level level, void (*log)(const InfluxAdapter&)) {
    auto writer = std::make_shared<CaptureWriter>();
    SetGlobalLevel(level);
    // Logger::New leaves the own level at trace, so only the global level filters.
    log(InfluxAdapter(Logger::New(writer)));
    std::vector<std::string> messages;
    for (const auto& entry : writer->Entries()) {
      auto json = nlohmann::ordered_json::parse(entry);
      // Each entry becomes "<level> <message>", for example "info sending batch".
      messages.push_back(json["l"].get<std::string>() + " " + json["m"].get<std::string>());
    }
    return messages;
  }
};

void PerRequestLines(const InfluxAdapter& log) {
  log.Info("sending batch");
  // Prefix match: even when formatted through Infof, this line still counts as per-request.
  log.Infof("HTTP POST req to {}", "http://db:8086/api/v2/write");
  // Only the exact "sending batch" is per-request, so this plural passes at info.
  log.Info("sending batches");
  log.Info("Write proc started");
}

TEST_F(InfluxAdapterTest, PerRequestLinesOnlyAtExactlyDebug) {
  using Messages = std::vector<std::string>;
  const Messages everything = {"info sending batch", "info HTTP POST req to http://db:8086/api/v2/write",
                               "info sending batches", "info Write proc started"};
  const Messages others = {"info sending batches", "info Write proc started"};
  // At trace and info the two per-request lines vanish; at warn every info line does.
  const struct {
    Level level;
    Messages want;
  } cases[] = {
      {Level::Trace, others},
      {Level::Debug, everything},
      {Level::Info, others},
      {Level::Warn, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Written(c.level, PerRequestLines), c.want) << LevelName(c.level);
  }
}

TEST_F(InfluxAdapterTest, LevelsOfTheOtherOperations) {
  auto messages = Written(Level::Debug, [](const InfluxAdapter& log) {
    log.Debug("d");
    log.Debugf("d{}", 2);
    log.Warn("w");
    log.Warnf("w{}", 2);
    log.Error("e");
    log.Errorf("e{}", 2);
  });
  EXPECT_EQ(messages, (std::vector<std::string>{"debug d", "debug d2", "warn w", "warn w2",
                                                "error e", "error e2"}));
  // At error level Warnf returns before formatting, so nothing is written.
  EXPECT_TRUE(Written(Level::Error, [](const InfluxAdapter& log) { log.Warnf("w{}", 1); }).empty());
}

}  // namespace
}  // namespace zendor::logger
