/*
 * Checks RanNTimesStatus against a table. Each case gives the runs' result, what the exporters
 * gave up on and whether the stop ended in time, and expects an exit status plus which of the two
 * error entries appear, read back from a log capture installed as the process logger.
 */
#include "cmd/run_n_times.h"

#include <memory>

#include <gtest/gtest.h>

#include "logger/process.h"
#include "logger/testing/capture_writer.h"

namespace zendor::cmd {
namespace {

struct StatusCase {
  const char* name;
  RanNTimes ran;
  // What the exporters gave up on.
  std::size_t undelivered;
  // Whether the stop ended within its deadline.
  bool inTime;
  int status;
  // The error entries the status is explained by.
  bool notExported;
  bool mayNotBeExported;
};

TEST(RanNTimesStatusTest, OnlyAStopInTimeWithNoLossEndsWith0) {
  // A report that could not start gives 1 with neither entry, as RunNTimes logs that error itself.
  const StatusCase cases[] = {
      {"all exported", {true, 0}, 0, true, 0, false, false},
      {"a destination gave up", {true, 0}, 3, true, 1, true, false},
      {"never handed over", {true, 2}, 0, true, 1, true, false},
      {"a report could not start", {false, 0}, 0, true, 1, false, false},
      {"the deadline came before the final flush", {true, 0}, 0, false, 1, false, true},
      {"the deadline came after losses", {true, 2}, 0, false, 1, true, true},
      {"the deadline gave up what was held", {true, 0}, 5, false, 1, true, true},
  };
  auto log = std::make_shared<logger::CaptureWriter>();
  logger::SetUpProcessLogger(log);
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared per case so that an entry from an earlier case cannot satisfy a later one.
    log->Clear();
    EXPECT_EQ(RanNTimesStatus(c.ran, c.undelivered, c.inTime), c.status);
    EXPECT_EQ(log->Contains("\"records were not exported\""), c.notExported);
    EXPECT_EQ(log->Contains("\"records may not have been exported\""), c.mayNotBeExported);
  }
}

}  // namespace
}  // namespace zendor::cmd
