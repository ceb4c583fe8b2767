/*
 * Exercises the control channel over a real Unix socket against a fake registry. Each test starts
 * the process runtime, sends log lines to a capture writer and error reports to a list, and the
 * helpers filter both. The tests cover Start serving the host agent and the remote operations
 * until its context ends, a socket path that cannot be reset, a failed bundle reload that is still
 * answered OK, and ReloadConfig stopping only for a new group share, with a manual clock holding
 * the 2 s pause. Each environment variable a test sets is unset before it ends.
 */
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>

#include <gtest/gtest.h>

#include "capability/testing/host_agent_client.h"
#include "capability/testing/running_server.h"
#include "controlch/control_channel_service.h"
#include "controlch/health_checks.h"
#include "controlch/start.h"
#include "kit/metrics/manager.h"
#include "lib/kit/env/env.h"
#include "lib/kit/runtime/io.h"
#include "lib/kit/runtime/manual_clock.h"
#include "lib/kit/runtime/task.h"
#include "lib/kit/runtime/testing/wait_for.h"
#include "logger/process.h"
#include "logger/testing/capture_writer.h"
#include "socket/testing/fake_pvx_zendor.h"
#include "socket/testing/remote_ops_client.h"
#include "socket/testing/status_calls.h"

namespace zendor::controlch {
namespace {

using namespace std::chrono_literals;
namespace runtime = kit::runtime;
using capability::testing::AskHostAgent;
using capability::testing::Connectable;
using capability::testing::HostAgentStubs;
using capability::testing::RunningServer;
using capability::testing::TempDir;

// The registry's side as the control channel sees it, with what it was asked.
class FakeZendor final : public Zendor {
 public:
  // This fixed version is what CapabilityState must report as the device_profile metadata.
  std::string DeviceProfileBundleVersion() const override { return "v-bundle-7"; }
  kit::errors::Error CustomDeviceProfileStatus() const override {
    std::lock_guard lock(mutex_);
    return custom_status_;
  }
  std::shared_ptr<kit::metrics::Manager> MetricsManager() const override { return manager_; }
  // Records "id path" and always fails with a missing config.yml, so the tests can check that the
  // failure is captured while the answer stays OK.
  runtime::Task<kit::errors::Error> DeviceReloader(ReloadRequest request) override {
    std::lock_guard lock(mutex_);
    reloads_.push_back(request.BundleId + " " + request.BundlePath);
    co_return kit::errors::Errorf("open {}/config.yml: no such file or directory",
                                  request.BundlePath);
  }
  // The counter is atomic because the handler calls Shutdown from a server thread while the test
  // reads it.
  void Shutdown() override { ++shutdowns; }

  void SetCustomStatus(kit::errors::Error err) {
    std::lock_guard lock(mutex_);
    custom_status_ = std::move(err);
  }
  std::vector<std::string> Reloads() const {
    std::lock_guard lock(mutex_);
    return reloads_;
  }

  std::atomic<int> shutdowns = 0;

 private:
  // The service name "zendor" is what the GatherMetrics check expects as the service label.
  const std::shared_ptr<kit::metrics::Manager> manager_ =
      kit::metrics::NewManager({kit::metrics::WithServiceName("zendor")});
  mutable std::mutex mutex_;
  kit::errors::Error custom_status_;
  std::vector<std::string> reloads_;
};

class ControlChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime::Runtime::Process().Start();
    logger::SetUpProcessLogger(log_);
    // Each capture is the error message followed by " key=value" for every tag, e.g. "... bundle
    // id=b-12 path=/nowhere".
    logger::SetErrorReporter([this](const kit::errors::Error& err, const logger::Tags& tags) {
      std::lock_guard lock(captured_mutex_);
      captured_.push_back(err.Message());
      for (const auto& [key, value] : tags) captured_.back() += " " + key + "=" + value;
    });
  }
  // Removes the reporter so a later report cannot write into a destroyed fixture.
  void TearDown() override { logger::SetErrorReporter(nullptr); }

  // The entries logged with message m.
  std::vector<nlohmann::json> Logged(std::string_view m) const {
    std::vector<nlohmann::json> found;
    for (const auto& entry : log_->Entries()) {
      // Each captured entry is one JSON object whose "m" field holds the message.
      auto parsed = nlohmann::json::parse(entry);
      if (parsed["m"] == m) found.push_back(parsed);
    }
    return found;
  }
  std::vector<std::string> Captured() {
    std::lock_guard lock(captured_mutex_);
    return captured_;
  }
  std::string Socket() const { return dir_.Path() + "/agent.sock"; }

  TempDir dir_;
  HostAgentStubs stubs_;
  std::shared_ptr<FakeZendor> zendor_ = std::make_shared<FakeZendor>();
  std::shared_ptr<logger::CaptureWriter> log_ = std::make_shared<logger::CaptureWriter>();
  std::mutex captured_mutex_;
  std::vector<std::string> captured_;
};

TEST_F(ControlChannelTest, StartServesTheHostAgentUntilTheContextEnds) {
  // Start finds the socket path through this variable.
  ASSERT_FALSE(kit::env::Set("TARVIX_SERVER_SOCKET_PATH", Socket()));
  auto [ctx, cancel] = runtime::WithCancel(runtime::Background());
  auto remote = std::make_shared<socket::testing::FakePVXZendor>();
  // operator[] creates device "r1", so the later PollLegacyMetadata call for r1 finds it.
  remote->devices["r1"];
  Start(ctx, zendor_, remote, socket::testing::StatusCalls(),
        runtime::Runtime::Process().Blocking(), runtime::Runtime::Process().Blocking());
  // Start returns at once, so the test waits until the socket accepts connections.
  runtime::WaitFor("the control socket", [&] { return Connectable(Socket()); });

  // The second notice has no body, so its profile fields are empty.
  auto replies = AskHostAgent(
      stubs_, Socket(),
      {"GatherMetrics", "CapabilityState", "Cmdline",
       R"(DeviceProfileNotification={"profile":{"version":"v9","channel":"beta","release":{"version":"1.2.3"}}})",
       "DeviceProfileNotification"});
  ASSERT_EQ(replies.size(), 5u);
  for (const auto& reply : replies) EXPECT_EQ(reply["code"], "OK") << reply;

  bool labelled = false;
  // labelled keeps the result of the last process_cpu_seconds_total family it finds.
  for (const auto& family : replies[0]["reply"]["metrics"]) {
    if (family["name"] != "process_cpu_seconds_total") continue;
    labelled =
        family["metric"][0]["label"][0] == nlohmann::json{{"name", "service"}, {"value", "zendor"}};
  }
  EXPECT_TRUE(labelled) << replies[0];
  // No custom status is set yet, so both checks pass.
  EXPECT_EQ(replies[1]["reply"]["state"]["status"], "HEALTH_OK");
  EXPECT_EQ(replies[1]["reply"]["state"]["metadata"],
            (nlohmann::json{{"device_profile", "v-bundle-7"}}));
  EXPECT_FALSE(replies[2]["reply"]["command"].get<std::string>().empty());

  // The remote operations are served beside them.
  socket::testing::RemoteOpsStubs remote_stubs;
  auto polled = socket::testing::AskRemoteOps(remote_stubs, Socket(),
                                              {R"(PollLegacyMetadata={"device":"r1"})"});
  ASSERT_EQ(polled.size(), 1u);
  EXPECT_EQ(polled[0]["reply"]["message"], "polling requested for device r1") << polled[0];

  auto notices = Logged("zendor received a device profile change notification BUT WILL IGNORE IT");
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[0]["channel"], "beta");
  EXPECT_EQ(notices[0]["version"], "v9");
  EXPECT_EQ(notices[0]["semver"], "1.2.3");
  // The empty notice logs empty strings for channel and semver.
  EXPECT_EQ(notices[1]["channel"], "");
  EXPECT_EQ(notices[1]["semver"], "");

  // A custom status makes the custom_device_profiles check fail, which shows as HEALTH_FAILING
  // with the error keyed by the check's name.
  zendor_->SetCustomStatus(kit::errors::New("custom profiles: bad.yml: invalid"));
  auto failing = AskHostAgent(stubs_, Socket(), {"CapabilityState"});
  ASSERT_EQ(failing.size(), 1u);
  EXPECT_EQ(failing[0]["reply"]["state"]["status"], "HEALTH_FAILING");
  EXPECT_EQ(failing[0]["reply"]["state"]["errors"],
            (nlohmann::json{{"custom_device_profiles", "custom profiles: bad.yml: invalid"}}));

  // After cancel, the test waits for the stop that reports no error and then expects the socket
  // file to be gone.
  cancel();
  runtime::WaitFor("the server to stop",
                   [&] { return !Logged("control-channel server stopped, returned nil").empty(); });
  EXPECT_FALSE(std::filesystem::exists(Socket()));
  ASSERT_FALSE(kit::env::Unset("TARVIX_SERVER_SOCKET_PATH"));
}

TEST_F(ControlChannelTest, AServerThatCannotStartIsCapturedAndTheRestRunsOn) {
  // A regular file at the socket path makes the socket reset fail, so the server never starts.
  std::ofstream(Socket()) << "not a socket";
  ASSERT_FALSE(kit::env::Set("TARVIX_SERVER_SOCKET_PATH", Socket()));
  Start(runtime::Background(), zendor_, std::make_shared<socket::testing::FakePVXZendor>(),
        socket::testing::StatusCalls(), runtime::Runtime::Process().Blocking(),
        runtime::Runtime::Process().Blocking());
  // The capture comes from the server's task, so it is awaited rather than read at once.
  runtime::WaitFor("the capture", [&] { return !Captured().empty(); });
  EXPECT_EQ(Captured(), std::vector<std::string>{"failed to reset socket file: " + Socket() +
                                                 " exists and is not a socket"});
  // The failure logs one stop line, and the test ends without cancelling anything.
  ASSERT_EQ(Logged("control-channel server stopped").size(), 1u);
  ASSERT_FALSE(kit::env::Unset("TARVIX_SERVER_SOCKET_PATH"));
}

TEST_F(ControlChannelTest, AFailedBundleReloadIsCapturedAndAnsweredAsSuccess) {
  // The service is served directly rather than through Start, so no socket variable is needed.
  ControlChannelService service(zendor_, NewHealthChecker(zendor_));
  RunningServer running(Socket(), {&service}, Socket());
  auto replies = AskHostAgent(
      stubs_, Socket(), {R"(ReloadConfigBundle={"bundle_id":"b-12","bundle_path":"/nowhere"})"});
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0]["code"], "OK");
  // The reply is an empty message even though the reload failed.
  EXPECT_EQ(replies[0]["reply"], nlohmann::json::object());
  EXPECT_EQ(zendor_->Reloads(), std::vector<std::string>{"b-12 /nowhere"});
  EXPECT_EQ(Captured(), std::vector<std::string>{
                            "open /nowhere/config.yml: no such file or directory bundle id=b-12 "
                            "path=/nowhere"});
  EXPECT_EQ(Logged("received ReloadConfigBundle request").size(), 1u);
  EXPECT_EQ(Logged("completed ReloadConfigBundle request, returning empty response").size(), 1u);
}

TEST_F(ControlChannelTest, ReloadConfigStopsOnlyForAnotherGroupShare) {
  // Baseline share: index "0" and no running count.
  ASSERT_FALSE(kit::env::Set("TARVIX_GROUP_INDEX", "0"));
  ASSERT_FALSE(kit::env::Unset("TARVIX_GROUP_RUNNING_COUNT"));
  // The manual clock keeps the 2 s pause pending until Advance is called.
  runtime::ManualClock clock;
  ControlChannelService service(zendor_, NewHealthChecker(zendor_), clock);
  RunningServer running(Socket(), {&service}, Socket());
  auto reload = [&](const std::string& env) {
    return AskHostAgent(stubs_, Socket(), {R"(ReloadConfig={"runtime":{"env":)" + env + "}}"});
  };

  // None of these cases may stop. Other variables leave the share alone. An empty running count
  // compares equal to an unset one. A refused name fails first, so index "1" after it is never
  // set.
  const struct {
    const char* name;
    std::string env;
    std::string code;
    std::string details;
  } no_stop[] = {
      {"other variables, a credential among them",
       R"([{"name":"ZENDOR_TEST_VAR","value":"x"},{"name":"TARVIX_API_TOKEN","value":"tok-secret"}])",
       "OK", ""},
      {"the group's current values",
       R"([{"name":"TARVIX_GROUP_INDEX","value":"0"},{"name":"TARVIX_GROUP_RUNNING_COUNT","value":""}])",
       "OK", ""},
      {"a name the system refuses",
       R"([{"name":"","value":"x"},{"name":"TARVIX_GROUP_INDEX","value":"1"}])", "UNKNOWN",
       R"(setenv: invalid variable name "")"},
  };
  for (const auto& c : no_stop) {
    SCOPED_TRACE(c.name);
    auto replies = reload(c.env);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0]["code"], c.code);
    EXPECT_EQ(replies[0]["details"], c.details);
  }
  EXPECT_EQ(kit::env::Get("ZENDOR_TEST_VAR"), "x");
  EXPECT_EQ(kit::env::Get("TARVIX_GROUP_INDEX"), "0");
  // No pending timer means no pause was started.
  EXPECT_EQ(clock.PendingTimers(), 0u);
  EXPECT_EQ(zendor_->shutdowns, 0);
  // A request with no environment succeeds.
  EXPECT_TRUE(AskHostAgent(stubs_, Socket(), {"ReloadConfig"}).at(0)["code"] == "OK");

  // The reload runs on its own thread because its answer waits for the clock.
  auto moved = std::async(std::launch::async,
                          [&] { return reload(R"([{"name":"TARVIX_GROUP_INDEX","value":"1"}])"); });
  // Returns once the handler's Sleep has registered its timer; the stop has not been asked yet.
  clock.BlockUntilPending(1);
  EXPECT_EQ(zendor_->shutdowns, 0);
  // Advancing 2 s ends the pause, and Shutdown is called before the answer arrives.
  clock.Advance(2s);
  auto replies = runtime::Ready(moved, "the reload's answer");
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0]["code"], "OK");
  EXPECT_EQ(zendor_->shutdowns, 1);
  EXPECT_EQ(Logged("triggering a shutdown to apply the new dravin group count or index").size(),
            1u);

  // The token from the first case must never reach a log line.
  for (const auto& entry : log_->Entries()) EXPECT_EQ(entry.find("tok-secret"), std::string::npos);
  for (const char* name : {"ZENDOR_TEST_VAR", "TARVIX_API_TOKEN", "TARVIX_GROUP_INDEX",
                           "TARVIX_GROUP_RUNNING_COUNT"}) {
    ASSERT_FALSE(kit::env::Unset(name));
  }
}

}  // namespace
}  // namespace zendor::controlch
