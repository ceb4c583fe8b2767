#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "capability/testing/host_agent_client.h"
#include "cmd/run.h"
#include "lib/kit/file/read.h"
#include "lib/kit/runtime/task_registry.h"
#include "lib/kit/runtime/testing/wait_for.h"
#include "lib/kit/runtime/wait_group.h"

extern char** environ;

namespace zendor::cmd {
namespace {

namespace fs = std::filesystem;
namespace runtime = kit::runtime;
using capability::testing::AskHostAgent;
using capability::testing::Connectable;
using capability::testing::HostAgentStubs;
using capability::testing::TempDir;

// How long the stop may take, from the signal to the exit.
constexpr std::chrono::seconds kStopBound{15};

// The program run with extra environment variables and its log in a file;
// killed at the end of the test when it is still running.
class Program {
 public:
  Program(const std::vector<std::string>& args, const std::vector<std::string>& env,
          const std::string& log) {
    std::vector<std::string> envs(env);
    for (char** e = environ; *e != nullptr; ++e) envs.emplace_back(*e);
    std::vector<char*> argv{const_cast<char*>(ZENDOR_BINARY)}, envp;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    for (const auto& e : envs) envp.push_back(const_cast<char*>(e.c_str()));
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_EQ(posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  ~Program() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  void Signal(int sig) const { ::kill(pid_, sig); }

  // Whether it has exited; its status then.
  bool Exited() {
    if (!exited_ && ::waitpid(pid_, &status_, WNOHANG) == pid_) exited_ = true;
    return exited_;
  }
  int Status() const { return status_; }

 private:
  pid_t pid_ = -1;
  bool exited_ = false;
  int status_ = 0;
};

// Whether a CPU profile runs in the program: the profiler writes in a
// directory of its own under the program's TMPDIR while it does.
bool Profiling(const std::string& tmp) {
  for (const auto& entry : fs::directory_iterator(tmp)) {
    if (entry.path().filename().string().starts_with("zendor-cpu-")) return true;
  }
  return false;
}

TEST(StopTest, AHostAgentCallInFlightEndsAtTheStopWithinItsBound) {
  TempDir dir;
  const std::string socket = dir.Path() + "/agent.sock", tmp = dir.Path() + "/tmp",
                    log = dir.Path() + "/log", profile = dir.Path() + "/cpu.prof";
  fs::create_directory(tmp);
  HostAgentStubs stubs;
  std::future<std::vector<nlohmann::json>> reply;
  Program zendor({"--nodelay"}, {"TARVIX_SERVER_SOCKET_PATH=" + socket, "TMPDIR=" + tmp}, log);
  runtime::WaitFor("the control socket", [&] { return Connectable(socket) || zendor.Exited(); });
  ASSERT_FALSE(zendor.Exited()) << kit::file::ReadWholeFile(log).value_or("");

  reply = std::async(std::launch::async, [&] {
    return AskHostAgent(stubs, socket, {R"(CPUProfile={"duration":"30s"}@)" + profile});
  });
  runtime::WaitFor("the profile to start", [&] { return Profiling(tmp); });
  zendor.Signal(SIGTERM);
  runtime::WaitFor("the program to exit", [&] { return zendor.Exited(); }, kStopBound);
  EXPECT_TRUE(WIFEXITED(zendor.Status()) && WEXITSTATUS(zendor.Status()) == 0) << zendor.Status();

  // The profile is cut short and answers what it collected.
  auto replies = runtime::Ready(reply, "the profile's reply");
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0]["code"], "OK") << replies[0];
  EXPECT_GT(fs::file_size(profile), 0u);
  const std::string logged = kit::file::ReadWholeFile(log).value_or("");
  EXPECT_EQ(logged.find("task still running at stop"), std::string::npos) << logged;
  EXPECT_FALSE(Profiling(tmp));
}

// Joining the runtime would wait for a thread that such a task may hold.
TEST(FinishStopTest, ALabelledTaskLeftAtTheDeadlineKeepsTheRuntimeUnjoined) {
  runtime::Runtime::Process().Start();
  auto [ctx, cancel] = runtime::WithCancel(runtime::Background());
  runtime::StartLabeledTask(ctx, {{"role", "held"}, {"origin", "test"}},
                            [](runtime::Context c) -> runtime::Task<void> {
                              auto done = c.Done();
                              co_await std::move(done);
                            });
  const runtime::WaitGroup idle;
  EXPECT_FALSE(FinishStop(idle, std::chrono::system_clock::now()));
  cancel();
  runtime::WaitFor("the task to end", [] { return runtime::TaskRegistry::Size() == 0; });
  EXPECT_TRUE(FinishStop(idle, std::chrono::system_clock::now()));
}

}  // namespace
}  // namespace zendor::cmd
