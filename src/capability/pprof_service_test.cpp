/*
 * Runs the pprof service end to end on a unix socket in a temporary directory and calls it through
 * the host agent client. Two parallel CPU profiles check that only one runs and that pprof can
 * read the one that does. A manual clock checks how long each requested duration lasts. The other
 * calls check the answers and refusals of this process.
 */
#include <atomic>
#include <cstdio>
#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "capability/pprof_service.h"
#include "capability/testing/host_agent_client.h"
#include "capability/testing/running_server.h"
#include "lib/kit/runtime/io.h"
#include "lib/kit/file/read.h"
#include "lib/kit/runtime/manual_clock.h"

namespace zendor::capability {
namespace {

using namespace std::chrono_literals;
using testing::AskHostAgent;
using testing::HostAgentStubs;
using testing::RunningServer;
using testing::TempDir;

// Keeps a CPU busy so that the profile has samples of a name we know.
__attribute__((noinline)) void BurnCpuForProfile(const std::atomic<bool>& stop) {
  // Declaring sink volatile keeps the loop from being optimised away, and noinline keeps the
  // function's own name in the profile's samples.
  volatile unsigned long sink = 0;
  // A relaxed load is enough, because the flag orders no other data.
  while (!stop.load(std::memory_order_relaxed)) {
    for (int i = 0; i < 100000; ++i) sink = sink + i;
  }
}

// The output of a shell command and its exit status.
std::pair<std::string, int> Shell(const std::string& command) {
  // Standard error is merged in so a failing command's message lands in the text. pclose gives the
  // wait status, which is 0 on a clean exit.
  FILE* out = ::popen((command + " 2>&1").c_str(), "r");
  std::string text;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, out) != nullptr) text += buffer;
  return {text, ::pclose(out)};
}

class PprofServiceTest : public ::testing::Test {
 protected:
  std::string Socket() const { return dir_.Path() + "/agent.sock"; }

  TempDir dir_;
  HostAgentStubs stubs_;
};

TEST_F(PprofServiceTest, CpuProfileIsReadableByPprofAndOneRunsAtATime) {
  BasePprofService service(kit::runtime::Runtime::Process().Blocking(), kit::runtime::Background());
  RunningServer running(Socket(), {&service}, Socket());
  std::atomic<bool> stop = false;
  // The burner spins for the whole profile so that it collects samples.
  std::thread burner([&] { BurnCpuForProfile(stop); });
  const std::string files[] = {dir_.Path() + "/first.prof", dir_.Path() + "/second.prof"};
  // With "--parallel" both calls are sent at once, each writing its reply data to its own file
  // after "@".
  auto replies = AskHostAgent(stubs_, Socket(),
                              {"--parallel", R"(CPUProfile={"duration":"2s"}@)" + files[0],
                               R"(CPUProfile={"duration":"2s"}@)" + files[1]});
  stop = true;
  burner.join();
  ASSERT_EQ(replies.size(), 2u);
  // Whichever started first profiles; the other is refused.
  const int ok = replies[0]["code"] == "OK" ? 0 : 1;
  EXPECT_EQ(replies[ok]["code"], "OK") << replies[ok];
  EXPECT_EQ(replies[1 - ok]["code"], "INTERNAL") << replies[1 - ok];
  EXPECT_EQ(replies[1 - ok]["details"],
            "Could not enable CPU profiling: cpu profiling already in use");
  const std::string& file = files[ok];

  // pprof resolves symbols against this very process's executable through /proc/<pid>/exe.
  auto [text, status] =
      Shell("google-pprof --text /proc/" + std::to_string(::getpid()) + "/exe " + file);
  EXPECT_EQ(status, 0) << text;
  EXPECT_NE(text.find("Total:"), std::string::npos) << text;
  EXPECT_NE(text.find("BurnCpuForProfile"), std::string::npos) << text;
}

TEST_F(PprofServiceTest, CpuProfileLastsTheWholeSecondsAsked) {
  // Sleeps on this clock end only when the test advances it, so no case waits in real time.
  kit::runtime::ManualClock clock;
  BasePprofService service(kit::runtime::Runtime::Process().Blocking(), kit::runtime::Background(),
                           clock);
  RunningServer running(Socket(), {&service}, Socket());
  const struct {
    const char* request;
    std::chrono::milliseconds lasts;
  } cases[] = {
      {R"({"duration":"2.900s"})", 2000ms},
      {R"({"duration":"0.500s"})", 0ms},
      {"{}", 30000ms},
      {R"({"duration":"-1s"})", 30000ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    // The call blocks until the clock is advanced, so it runs on another thread.
    auto answer = std::async(std::launch::async, [&] {
      return AskHostAgent(
          stubs_, Socket(),
          {std::string("CPUProfile=") + c.request + "@" + dir_.Path() + "/cpu.prof"});
    });
    // A 0 s profile sets no timer that needs advancing, so the reply comes unaided.
    if (c.lasts > 0ms) {
      // The test waits for the service's timer to exist before advancing; otherwise the advance
      // could come before the sleep begins.
      clock.BlockUntilPending(1);
      // One millisecond short, the timer must still be pending: for "2.900s" that is 1999 ms,
      // which shows the wait is the 2 whole seconds and no less.
      clock.Advance(c.lasts - 1ms);
      EXPECT_EQ(clock.PendingTimers(), 1u);
      clock.Advance(1ms);
    }
    // This waits for the reply once the timer has fired.
    auto replies = kit::runtime::Ready(answer, "the profile");
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0]["code"], "OK") << replies[0];
  }
}

TEST_F(PprofServiceTest, AnswersWhatThisProcessHasAndRefusesTheRest) {
  BasePprofService service(kit::runtime::Runtime::Process().Blocking(), kit::runtime::Background());
  RunningServer running(Socket(), {&service}, Socket());
  auto replies =
      AskHostAgent(stubs_, Socket(),
                   {"Cmdline", R"(Trace={"duration":"1s"})", R"(Lookup={"name":"goroutine"})",
                    R"(Lookup={"name":"no-such"})", "Profiles"});
  ASSERT_EQ(replies.size(), 5u);

  auto cmdline = kit::file::ReadWholeFile("/proc/self/cmdline");
  ASSERT_TRUE(cmdline);
  // The kernel's trailing NUL is dropped, as the service drops it.
  cmdline->pop_back();
  EXPECT_EQ(replies[0]["reply"]["command"], *cmdline);

  const struct {
    std::string code;
    std::string details;
  } refused[] = {
      {"UNIMPLEMENTED", "Could not enable tracing: execution traces are not supported"},
      {"UNIMPLEMENTED", "profile goroutine is not supported by this process"},
      {"NOT_FOUND", "profile not found"},
  };
  // Replies 1 to 3 are the refusals, in the order the calls were asked.
  for (std::size_t i = 0; i < std::size(refused); ++i) {
    EXPECT_EQ(replies[1 + i]["code"], refused[i].code) << replies[1 + i];
    EXPECT_EQ(replies[1 + i]["details"], refused[i].details) << replies[1 + i];
  }
  // Not run under tcmalloc's heap profiler: no named profile to offer.
  EXPECT_EQ(replies[4]["code"], "OK");
  // With no heap profiler, the Profiles reply is an empty object.
  EXPECT_EQ(replies[4]["reply"], nlohmann::json::object());
}

}  // namespace
}  // namespace zendor::capability
