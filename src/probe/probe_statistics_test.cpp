/*
 * Checks the round-trip figures for no reply, one reply, several replies, and for values whose
 * mean and deviation must lose their fraction.
 */
#include "probe/probe_statistics.h"

#include <gtest/gtest.h>

namespace zendor::probe {
namespace {

using std::chrono::nanoseconds;

TEST(ProbeStatisticsTest, SetRoundTrips) {
  struct Case {
    const char* name;
    std::vector<nanoseconds> rtts;
    nanoseconds min, max, avg, stddev;
  };
  // In the truncated case the mean 7,000,001 / 3 = 2,333,333.67 and the deviation of about
  // 1,527,525.4 both lose their fraction.
  const Case cases[] = {
      {"no reply", {}, nanoseconds(0), nanoseconds(0), nanoseconds(0), nanoseconds(0)},
      {"one reply",
       {nanoseconds(1500)},
       nanoseconds(1500),
       nanoseconds(1500),
       nanoseconds(1500),
       nanoseconds(0)},
      // mean 2.5; squares 2.25+0.25+0.25+2.25 = 5 over 3: deviation 1.2909944...
      {"several",
       {nanoseconds(3), nanoseconds(1), nanoseconds(4), nanoseconds(2)},
       nanoseconds(1),
       nanoseconds(4),
       nanoseconds(2),
       nanoseconds(1)},
      {"truncated",
       {nanoseconds(1'000'000), nanoseconds(2'000'000), nanoseconds(4'000'001)},
       nanoseconds(1'000'000),
       nanoseconds(4'000'001),
       nanoseconds(2'333'333),
       nanoseconds(1'527'525)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProbeStatistics stats;
    // Minimum and deviation start at 99, so each case shows that they are reset rather than left
    // as they were.
    stats.MinRtt = stats.StdDevRtt = nanoseconds(99);
    SetRoundTrips(stats, c.rtts);
    EXPECT_EQ(stats.Rtts, c.rtts);
    EXPECT_EQ(stats.MinRtt, c.min);
    EXPECT_EQ(stats.MaxRtt, c.max);
    EXPECT_EQ(stats.AvgRtt, c.avg);
    EXPECT_EQ(stats.StdDevRtt, c.stddev);
  }
}

}  // namespace
}  // namespace zendor::probe
