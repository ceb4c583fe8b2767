/*
 * Checks that the subsystem logger writes one line per call at the matching level, keeping the
 * device context fields and adding only the prefix.
 */
#include "legacymetadata/zendorlog/logger.h"

#include <memory>

#include <gtest/gtest.h>

#include "logger/global_level.h"
#include "logger/testing/capture_writer.h"

namespace zendor::legacymetadata::zendorlog {
namespace {

using logger::CaptureWriter;

// A device logger carrying three context fields, which each line must repeat.
logger::Logger DeviceLog(std::shared_ptr<CaptureWriter> writer) {
  return logger::Logger::New(writer).Context(
      {"device", "r1", "address", "192.0.2.1", "device_id", "7"});
}

TEST(ZendorLog, LinesKeepDeviceFieldsAndAddOnlyThePrefix) {
  struct Case {
    const char* level;
    void (*log)(const Logger&);
  };
  const Case cases[] = {
      {"debug", [](const Logger& l) { l.Debugf("[Legacy Metadata]", "poll run for device {}", "r1"); }},
      {"info", [](const Logger& l) { l.Infof("[Legacy Metadata]", "poll run for device {}", "r1"); }},
      {"warn", [](const Logger& l) { l.Warnf("[Legacy Metadata]", "poll run for device {}", "r1"); }},
      {"error", [](const Logger& l) { l.Errorf("[Legacy Metadata]", "poll run for device {}", "r1"); }},
  };
  // The global level is raised so the debug case writes a line, and it is set back to Info at the
  // end.
  logger::SetGlobalLevel(logger::Level::Debug);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    auto writer = std::make_shared<CaptureWriter>();
    c.log(New(DeviceLog(writer)));
    auto line = writer->Only();
    EXPECT_EQ(line["l"], c.level);
    EXPECT_EQ(line["m"], "poll run for device r1");
    EXPECT_EQ(line["prefix"], "[Legacy Metadata]");
    EXPECT_EQ(line["device"], "r1");
    EXPECT_EQ(line["device_id"], "7");
    // Errorf passes an empty error value, and no "error" key reaches the line.
    EXPECT_FALSE(line.contains("error"));
    // Key order: level, the context fields in their given order, prefix, time, then message.
    EXPECT_EQ(logger::Keys(line),
              (std::vector<std::string>{"l", "device", "address", "device_id", "prefix", "t", "m"}));
  }
  EXPECT_EQ(New(logger::Logger()).Level(), Levels::Info);
  logger::SetGlobalLevel(logger::Level::Info);
}

}  // namespace
}  // namespace zendor::legacymetadata::zendorlog
