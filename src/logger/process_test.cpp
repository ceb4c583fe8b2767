/*
 * Checks the process logger: own level debug under the global level, the free forwarders, bundle
 * version binding, and when the console form is chosen. Each fixture test installs a fresh
 * CaptureWriter through SetUpProcessLogger; the terminal test forks a child whose standard error
 * is a pseudo-terminal and reads what it shows.
 */
#include "logger/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "lib/kit/env/env.h"
#include "logger/fd_writer.h"
#include "logger/testing/capture_writer.h"

namespace zendor::logger {
namespace {

class ProcessLoggerTest : public testing::Test {
 protected:
  void SetUp() override { SetUpProcessLogger(writer_); }
  void TearDown() override { SetGlobalLevel(Level::Info); }

  std::shared_ptr<CaptureWriter> writer_ = std::make_shared<CaptureWriter>();
};

TEST_F(ProcessLoggerTest, OwnLevelDebugAndForwarders) {
  SetGlobalLevel(Level::Trace);
  // Trace is below the logger's own level debug, so it is dropped even with the global level at
  // trace.
  GetLogger()->Trace("never");
  Debugf("seen {}", 1);
  SetGlobalLevel(Level::Info);
  // Debug is now below the global info and is dropped; the next entry keeps "n":2 as a number.
  Debug("filtered");
  Info("started", "n", 2);
  auto entries = writer_->Entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(nlohmann::ordered_json::parse(entries[0])["m"], "seen 1");
  EXPECT_EQ(nlohmann::ordered_json::parse(entries[1])["n"], 2);
}

TEST_F(ProcessLoggerTest, BundleVersionReachesLoggersDerivedAfterwards) {
  // before is derived before the bundle version is bound, so its entries never carry
  // bundle_version; after's do, ahead of its own fields.
  auto before = GetLogger()->Context({"device", "r1"});
  SetDeviceProfileBundleVersion("v42");
  auto after = GetLogger()->Context({"device", "r2"});
  before.Info("a");
  after.Info("b");
  auto entries = writer_->Entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(Keys(nlohmann::ordered_json::parse(entries[0])),
            (std::vector<std::string>{"l", "device", "t", "m"}));
  EXPECT_EQ(Keys(nlohmann::ordered_json::parse(entries[1])),
            (std::vector<std::string>{"l", "bundle_version", "device", "t", "m"}));
}

TEST_F(ProcessLoggerTest, DerivingForwarders) {
  SetGlobalLevel(Level::Debug);
  SetModuleLevel(Module::Gnmi, Level::Warn);
  Context({"device", "r1", "dangling"}).Info("c");
  Dur("took_ms", std::chrono::microseconds(1500)).Info("d");
  // Gnmi's level is warn, so this info entry is dropped and only the warn entry is written.
  ModuleLogger(Module::Gnmi).Info("dropped below the module level");
  ModuleLogger(Module::Gnmi).Warn("m");
  auto entries = writer_->Entries();
  ASSERT_EQ(entries.size(), 3u);
  auto context = nlohmann::ordered_json::parse(entries[0]);
  EXPECT_EQ(Keys(context), (std::vector<std::string>{"l", "device", "t", "m"}));
  EXPECT_EQ(context["device"], "r1");
  EXPECT_EQ(nlohmann::ordered_json::parse(entries[1])["took_ms"], 1500);
  auto module = nlohmann::ordered_json::parse(entries[2]);
  EXPECT_EQ(module["module"], "gnmi");
  EXPECT_EQ(module["m"], "m");
}

// Runs a child whose standard error is a terminal, sets the process logger up
// on the given writer kind and logs one line; gives what the terminal shows.
std::string LogOnTerminal(const std::vector<std::pair<std::string, std::string>>& env,
                          bool host_descriptor) {
  // openpty gives a connected pair: the child writes through the slave, the parent reads the
  // master.
  int master = -1, slave = -1;
  if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
    ADD_FAILURE() << "openpty failed";
    return {};
  }
  pid_t child = ::fork();
  // The child unsets both switches before applying the case's variables, so only the case decides,
  // and leaves with _exit, which skips exit handlers and static destructors.
  if (child == 0) {
    ::dup2(slave, STDERR_FILENO);
    (void)kit::env::Unset("NO_COLOR");
    (void)kit::env::Unset("SUPPRESS_COLORIZED_LOGS");
    for (const auto& [name, value] : env) (void)kit::env::Set(name, value);
    // An FdWriter on descriptor 2 is not StderrWriter(), so the console form is never chosen for
    // it, even on a terminal.
    SetUpProcessLogger(host_descriptor ? std::make_shared<FdWriter>(STDERR_FILENO, "stdlog")
                                       : StderrWriter());
    Info("hello");
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  std::string shown;
  char buffer[4096];
  pollfd ready{master, POLLIN, 0};
  // Reads until nothing arrives for 200 ms or the read fails; the child has already exited, so all
  // its output is waiting.
  while (::poll(&ready, 1, 200) == 1) {
    ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n <= 0) break;
    shown.append(buffer, static_cast<size_t>(n));
  }
  ::close(slave);
  ::close(master);
  return shown;
}

TEST(ProcessLoggerTerminalTest, ConsoleFormOnlyOnPlainStandardErrorWithoutSwitches) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> env;
    bool host_descriptor;
    bool console;
  };
  // NO_COLOR set to the empty string still turns the console form off: only its presence counts.
  const std::vector<Case> cases = {
      {"terminal", {}, false, true},
      {"NO_COLOR empty", {{"NO_COLOR", ""}}, false, false},
      {"SUPPRESS_COLORIZED_LOGS", {{"SUPPRESS_COLORIZED_LOGS", "0"}}, false, false},
      {"host descriptor", {}, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string shown = LogOnTerminal(c.env, c.host_descriptor);
    if (c.console) {
      // The console form shows INF then the reset escape before the message; the JSON form starts
      // with the level, then the time, since nothing is bound.
      EXPECT_NE(shown.find("INF\x1b[0m hello"), std::string::npos) << shown;
    } else {
      EXPECT_EQ(shown.rfind(R"({"l":"info","t":)", 0), 0u) << shown;
    }
  }
}

}  // namespace
}  // namespace zendor::logger
