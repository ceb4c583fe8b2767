/*
 * Compares System's facts on the real host with uname, free and the test's own process. Checks
 * FromUname's byte filtering. Drives a System over a ProcFixture with a ManualClock to check the
 * JSON layout and how the monitor refreshes and handles failures.
 */
#include "system/system.h"

#include <nlohmann/json.hpp>
#include <stdio.h>
#include <unistd.h>

#include <cstring>
#include <sstream>

#include <gtest/gtest.h>

#include "lib/kit/runtime/io.h"
#include "lib/kit/runtime/manual_clock.h"
#include "lib/kit/runtime/testing/wait_for.h"
#include "system/testing/proc_fixture.h"

namespace zendor::system {
namespace {

using namespace std::chrono_literals;
using kit::runtime::ManualClock;

// Standard output of a shell command, without the trailing newline.
std::string Shell(const std::string& command) {
  std::string out;
  // popen runs the command through the shell; pclose gives its exit status, so a failing command
  // fails the test.
  FILE* pipe = ::popen(command.c_str(), "r");
  char buffer[512];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  EXPECT_EQ(::pclose(pipe), 0) << command;
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST(OperatingSystemTest, KeepsPrintableAsciiUpToTheFirstZeroByte) {
  struct utsname record {};
  std::strcpy(record.sysname, "Linux");
  // The tab and the two non-ASCII bytes after "caf" fall outside 32 to 126 and are dropped.
  std::strcpy(record.version, "#1 SMP\tPREEMPT_DYNAMIC caf\xc3\xa9 Debian");
  std::strcpy(record.release, "6.1.0");
  // The bytes after the zero are cut off, leaving "x86_64".
  std::memcpy(record.machine, "x86_64\0junk", 11);
  EXPECT_EQ(FromUname(record),
            (OperatingSystem{"Linux", "#1 SMPPREEMPT_DYNAMIC caf Debian", "6.1.0", "x86_64"}));
}

TEST(SystemTest, FactsOfTheRealHostMatchTheCommandLineTools) {
  auto system = System::New(60s);
  EXPECT_EQ(system->Hostname(), Shell("uname -n"));
  EXPECT_EQ(system->OS().Name, Shell("uname -s"));
  EXPECT_EQ(system->OS().Release, Shell("uname -r"));
  EXPECT_EQ(system->OS().Version, Shell("uname -v"));
  EXPECT_EQ(system->OS().Machine, Shell("uname -m"));
  EXPECT_EQ(system->Process().Id, ::getpid());
  ASSERT_FALSE(system->Process().Args.empty());
  EXPECT_NE(system->Process().Args[0].find("system_test"), std::string::npos);

  auto stats = system->Statistics();
  // "free -b": the second line is "Mem:  total used free shared buff/cache available".
  std::istringstream free(Shell("free -b | sed -n 2p"));
  std::string label;
  std::uint64_t total = 0, used = 0;
  free >> label >> total >> used;
  EXPECT_EQ(stats->Memory.Total, total);
  // Both read a moving figure at slightly different moments.
  EXPECT_NEAR(static_cast<double>(stats->Memory.Used), static_cast<double>(used),
              0.05 * static_cast<double>(total));
  EXPECT_GT(stats->Uptime, 0s);
}

class MonitoredSystemTest : public testing::Test {
 protected:
  std::shared_ptr<System> Make() {
    // Each test gets its own fixture tree and a clock that moves only when Advance is called.
    return System::New(60s, {.proc_root = proc.Root(), .clock = &clock});
  }

  ProcFixture proc;
  ManualClock clock;
};

TEST_F(MonitoredSystemTest, InspectionShowsTheFactsInOrder) {
  // The explicit length 15 keeps the embedded zeros that a C string would stop at, giving three
  // arguments.
  proc.Write("self/cmdline", std::string("zendor\0-d\0conf\0", 15));
  auto system = Make();
  const auto inspect = system->Inspect();
  std::vector<std::string> keys;
  for (const auto& [key, value] : inspect.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"hostname", "os", "process", "statistics"}));
  EXPECT_EQ(inspect["process"].dump(),
            fmt::format(R"({{"Id":{},"Args":["zendor","-d","conf"]}})", ::getpid()));
  EXPECT_EQ(inspect["os"].begin().key(), "Name");
  const auto& statistics = inspect["statistics"];
  EXPECT_EQ(statistics["Load"].dump(), R"({"Loadavg1":0.25,"Loadavg5":0.5,"Loadavg15":0.75})");
  // Uptime is written as nanoseconds, so the fixture's 90 s reads as 90'000'000'000.
  EXPECT_EQ(statistics["Uptime"], 90'000'000'000);
  EXPECT_EQ(statistics["Memory"].begin().key(), "Total");
  // 19 keys: the 18 figures plus MemAvailableEnabled.
  EXPECT_EQ(statistics["Memory"].size(), 19u);
}

TEST_F(MonitoredSystemTest, FailingSourceAtStartGivesZerosAndRefreshesLater) {
  // Without loadavg the first sample fails, so the System starts from the all-zero sample.
  proc.Remove("loadavg");
  auto system = Make();
  EXPECT_EQ(system->Inspect()["statistics"]["Uptime"], 0);
  EXPECT_EQ(system->Statistics()->Memory.Total, 0u);

  auto [ctx, cancel] = kit::runtime::WithCancel(kit::runtime::Background());
  auto done = kit::runtime::SpawnFuture(system->Start(ctx));
  // Waits until Start's loop is asleep on the clock, so the Advance calls below reach that sleep.
  clock.BlockUntilPending(1);
  proc.Write("loadavg", "1.00 2.00 3.00 1/1 1\n");
  // One nanosecond short of the interval, the sleep has not ended and no refresh has run.
  clock.Advance(60s - 1ns);
  EXPECT_EQ(system->Statistics()->Load.Loadavg5, 0);
  clock.Advance(1ns);
  // Waiting for the next sleep means Update has run and published the new sample.
  clock.BlockUntilPending(1);
  EXPECT_EQ(system->Statistics()->Load.Loadavg5, 2.0);

  // A later failure keeps the last good sample.
  const auto good = system->Statistics();
  // An empty uptime file has no number to parse, so this refresh fails and the pointer stays the
  // same object.
  proc.Write("uptime", "");
  clock.Advance(60s);
  clock.BlockUntilPending(1);
  EXPECT_EQ(system->Statistics(), good);

  cancel();
  // Cancelling ends the sleep with an error, which ends Start.
  kit::runtime::Ready(done, "the system monitor to stop");
}

}  // namespace
}  // namespace zendor::system
