// Built with tcmalloc as the allocator, whose heap profiler the service reads.
#include <cstdio>
#include <memory>
#include <vector>

#include <gperftools/heap-profiler.h>
#include <gtest/gtest.h>

#include "capability/pprof_service.h"
#include "capability/testing/host_agent_client.h"
#include "capability/testing/running_server.h"
#include "lib/kit/runtime/io.h"

namespace zendor::capability {
namespace {

using testing::AskHostAgent;
using testing::HostAgentStubs;
using testing::RunningServer;
using testing::TempDir;

TEST(HeapProfileTest, ServedWhileTheHeapProfilerRuns) {
  TempDir dir;
  HostAgentStubs stubs;
  const std::string socket = dir.Path() + "/agent.sock";
  BasePprofService service(kit::runtime::Runtime::Process().Blocking(), kit::runtime::Background());
  RunningServer running(socket, {&service}, socket);

  HeapProfilerStart((dir.Path() + "/heap").c_str());
  std::vector<std::unique_ptr<char[]>> held;
  for (int i = 0; i < 8; ++i) held.push_back(std::make_unique<char[]>(1 << 20));
  const std::string file = dir.Path() + "/heap.prof";
  auto replies = AskHostAgent(stubs, socket, {"Profiles", R"(Lookup={"name":"heap"}@)" + file});
  HeapProfilerStop();

  ASSERT_EQ(replies.size(), 2u);
  ASSERT_EQ(replies[0]["code"], "OK") << replies[0];
  ASSERT_EQ(replies[0]["reply"]["profiles"].size(), 1u) << replies[0];
  EXPECT_EQ(replies[0]["reply"]["profiles"][0]["name"], "heap");
  EXPECT_GT(replies[0]["reply"]["profiles"][0]["count"].get<int>(), 0);
  ASSERT_EQ(replies[1]["code"], "OK") << replies[1];

  // Naming the sites is pprof's work, not the service's: without the object
  // tools that resolve them, which take most of its time, it still reads the
  // whole profile.
  const std::string command =
      "google-pprof --text --inuse_space "
      "--tools=nm:/bin/true,objdump:/bin/true,addr2line:/bin/true,c++filt:/bin/cat /proc/" +
      std::to_string(::getpid()) + "/exe " + file + " 2>&1";
  FILE* out = ::popen(command.c_str(), "r");
  std::string text;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, out) != nullptr) text += buffer;
  EXPECT_EQ(::pclose(out), 0) << text;
  EXPECT_NE(text.find("Total:"), std::string::npos) << text;
}

}  // namespace
}  // namespace zendor::capability
