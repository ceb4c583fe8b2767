/*
 * Tests LocalApiAddress over all four combinations of flag and section. Also checks that
 * StartLocalApi runs a task labelled socket-start, which keeps the wait group pending until its
 * context is cancelled and removes the socket file when it stops.
 */
#include "cmd/local_api.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "lib/kit/runtime/io.h"
#include "lib/kit/runtime/task.h"
#include "lib/kit/runtime/task_registry.h"
#include "lib/kit/runtime/testing/wait_for.h"
#include "socket/testing/api_fixture.h"

namespace zendor::cmd {
namespace {

namespace runtime = kit::runtime;

TEST(LocalApiAddressTest, TheOptionSwitchesTheApiOnAndReplacesTheAddress) {
  struct Case {
    std::string flag;
    config::Socket section;
    std::optional<std::string> want;
  } cases[] = {
      {"", {false, "/run/api.sock"}, std::nullopt},
      {"", {true, "/run/api.sock"}, "/run/api.sock"},
      {":9000", {false, "/run/api.sock"}, ":9000"},
      {":9000", {true, "/run/api.sock"}, ":9000"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LocalApiAddress(c.flag, c.section), c.want) << c.flag << " " << c.section.Enabled;
  }
}

TEST(StartLocalApiTest, RunsAsSocketStartUntilTheContextEndsAndIsCountedMeanwhile) {
  // The process runtime must be running before StartLocalApi can spawn its task.
  runtime::Runtime::Process().Start();
  socket::testing::TempDir dir;
  std::string path = dir.Path() + "/api.sock";
  auto [ctx, cancel] = runtime::WithCancel(runtime::Background());
  runtime::WaitGroup wait_group;
  StartLocalApi(ctx, wait_group, "", {true, path}, std::make_shared<socket::testing::FakeZendor>(),
                std::make_shared<socket::testing::FakeProfiles>());
  // The socket file appearing is taken as the sign that the API is listening.
  runtime::WaitFor("the API to listen", [&] { return std::filesystem::exists(path); });
  bool labelled = false;
  // The label text of every running task is searched, since the task's id is not known here.
  for (const runtime::TaskInfo& task : runtime::TaskRegistry::Snapshot()) {
    labelled =
        labelled || runtime::LabelsText(task.Labels).find("socket-start") != std::string::npos;
  }
  EXPECT_TRUE(labelled);

  auto waited = runtime::SpawnFuture(wait_group.Wait());
  // While the API runs, the wait group still counts it.
  EXPECT_TRUE(runtime::Pending(waited));
  cancel();
  // Cancelling ctx ends the task, which lets the wait finish; the socket file is gone afterwards.
  runtime::Ready(waited, "the API to stop");
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace zendor::cmd
