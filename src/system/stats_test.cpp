/*
 * Tests Statistics on a ProcFixture's proc tree. The first test spells out the fixture's default
 * figures. The others cover the Used rule for meminfo with and without MemAvailable, the
 * first-error rule, and a sample's log text.
 */
#include "system/stats.h"

#include <gtest/gtest.h>

#include "system/testing/proc_fixture.h"

namespace zendor::system {
namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t KiB = 1024;

TEST(StatisticsTest, ReadsLoadMemoryAndUptime) {
  ProcFixture proc;
  auto stats = Statistics(proc.Root());
  ASSERT_TRUE(stats) << stats.error();
  EXPECT_EQ(stats->Load.Loadavg1, 0.25);
  EXPECT_EQ(stats->Load.Loadavg5, 0.5);
  EXPECT_EQ(stats->Load.Loadavg15, 0.75);
  EXPECT_EQ(stats->Uptime, 90s);
  const Memory& m = stats->Memory;
  EXPECT_EQ(m.Total, 8388608 * KiB);
  EXPECT_EQ(m.Free, 1048576 * KiB);
  EXPECT_EQ(m.Committed, 3000000 * KiB);
  EXPECT_EQ(m.SwapUsed, 524288 * KiB);
  EXPECT_EQ(m.Active, 0u);
}

TEST(StatisticsTest, UsedMemoryFollowsWhatTheKernelReports) {
  struct Case {
    const char* name;
    const char* meminfo;
    bool available;
    std::uint64_t used_kib;
  };
  // Used per case: 1000 - 600 = 400 kB when MemAvailable is given, 1000 - 100 - 50 - 200 = 650 kB
  // without it, and 0 when Free, Buffers and Cached exceed the total, since each subtraction stops
  // at zero.
  const Case cases[] = {
      {"with MemAvailable",
       "MemTotal: 1000 kB\nMemFree: 100 kB\nMemAvailable: 600 kB\nBuffers: 50 kB\nCached: 200 kB\n",
       true, 400},
      {"without MemAvailable",
       "MemTotal: 1000 kB\nMemFree: 100 kB\nBuffers: 50 kB\nCached: 200 kB\n", false, 650},
      {"figures above the total",
       "MemTotal: 1000 kB\nMemFree: 900 kB\nBuffers: 50 kB\nCached: 200 kB\n", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProcFixture proc;
    proc.Write("meminfo", c.meminfo);
    auto stats = Statistics(proc.Root());
    ASSERT_TRUE(stats) << stats.error();
    EXPECT_EQ(stats->Memory.MemAvailableEnabled, c.available);
    EXPECT_EQ(stats->Memory.Used, c.used_kib * KiB);
  }
}

TEST(StatisticsTest, FirstFailureIsTheResult) {
  ProcFixture proc;
  // With meminfo gone and uptime malformed, meminfo's error wins because uptime is never read; the
  // message is the file reader's own.
  proc.Remove("meminfo");
  proc.Write("uptime", "garbage");
  auto missing = Statistics(proc.Root());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(),
            "open " + (proc.Root() / "meminfo").string() + ": No such file or directory");

  // loadavg is read first, so breaking it moves the error ahead of meminfo's.
  proc.Write("loadavg", "high\n");
  auto malformed = Statistics(proc.Root());
  ASSERT_FALSE(malformed);
  EXPECT_EQ(malformed.error().Message(),
            "unexpected content in " + (proc.Root() / "loadavg").string());
}

TEST(StatsTextTest, FiveMinuteLoadFreeMebibytesAndUptime) {
  Stats stats;
  stats.Load.Loadavg5 = 0.5;
  stats.Memory.Free = 1073741824;
  stats.Uptime = 90s;
  EXPECT_EQ(fmt::format("{}", stats), "load=0.50,free=1024.00MB,uptime=1m30s");
}

}  // namespace
}  // namespace zendor::system
