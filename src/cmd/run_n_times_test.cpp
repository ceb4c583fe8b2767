#include "cmd/run_n_times.h"

#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include "logger/process.h"
#include "logger/testing/capture_writer.h"

namespace zendor::cmd {
namespace {

struct StatusCase {
  const char* name;
  RanNTimes ran;
  // What the exporters gave up on; none when the stop deadline came first.
  std::optional<std::size_t> undelivered;
  int status;
  // The error entries the status is explained by.
  bool notExported;
  bool mayNotBeExported;
};

TEST(RanNTimesStatusTest, OnlyACompleteCountWithNoLossEndsWith0) {
  const StatusCase cases[] = {
      {"all exported", {true, 0}, 0, 0, false, false},
      {"a destination gave up", {true, 0}, 3, 1, true, false},
      {"never handed over", {true, 2}, 0, 1, true, false},
      {"a report could not start", {false, 0}, 0, 1, false, false},
      {"the deadline came before the final flush", {true, 0}, std::nullopt, 1, false, true},
      {"the deadline came after losses", {true, 2}, std::nullopt, 1, true, true},
  };
  auto log = std::make_shared<logger::CaptureWriter>();
  logger::SetUpProcessLogger(log);
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.name);
    log->Clear();
    EXPECT_EQ(RanNTimesStatus(c.ran, c.undelivered), c.status);
    EXPECT_EQ(log->Contains("\"records were not exported\""), c.notExported);
    EXPECT_EQ(log->Contains("\"records may not have been exported\""), c.mayNotBeExported);
  }
}

}  // namespace
}  // namespace zendor::cmd
