/*
 * Tests Device against three kinds of target: a local test gNMI server reached over loopback, a
 * simulated source replaying parsed recordings, and loopback ports that refuse connections or
 * never answer. The DeviceTest fixture builds each device through a factory, with a capturing log
 * writer and a metrics manager. It runs the device's reader task under a cancellable context, and
 * StopReader cancels that context and waits for the reader's promise. Checks read state back
 * through Select, gathered metrics and captured log entries, polling with bounded real-time waits
 * while manual clocks drive retry timers, sample intervals and the stop grace.
 */
#include <unistd.h>

#include <future>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "gnmi/device.h"
#include "gnmi/gnmi.pb.h"
#include "gnmi/gnmi_source.h"
#include "gnmi/gnmirec/parse.h"
#include "gnmi/simulated_source.h"
#include "gnmi/testing/target_server.h"
#include "gnmi/tree/testing/script_text.h"
#include "kit/metrics/manager.h"
#include "lib/kit/runtime/io.h"
#include "lib/kit/runtime/manual_clock.h"
#include "lib/kit/runtime/task_registry.h"
#include "lib/kit/runtime/testing/wait_for.h"
#include "lib/kit/testing/loopback_listener.h"
#include "logger/global_level.h"
#include "logger/testing/capture_writer.h"

namespace zendor::gnmi {
namespace {

namespace runtime = kit::runtime;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

// The subscription path of kSubscription without its leading slash; its key selects the one
// interface the recordings describe.
constexpr std::string_view kPath = "interfaces/interface[name=eth0]/state";

// Two recorded notifications of one interface, read through the recordings
// parser as the simulated devices are.
SimulatedPaths Recordings(std::uint64_t in_octets) {
  // The text is a subscription-path header followed by two JSON objects, each one update under the
  // same eth0 prefix. in_octets goes into the first as a string uintVal, so Recordings(5) yields
  // in-octets 5 and Recordings(6) yields 6. Doubled braces are fmt escapes for literal braces.
  std::string text = fmt::format(R"(subscription-path: {}
{{"update": {{"prefix": {{"elem": [{{"name": "interfaces"}}, {{"name": "interface", "key": {{"name": "eth0"}}}}]}},
  "update": [{{"path": {{"elem": [{{"name": "state"}}, {{"name": "in-octets"}}]}}, "val": {{"uintVal": "{}"}}}}]}}
}}
{{"update": {{"prefix": {{"elem": [{{"name": "interfaces"}}, {{"name": "interface", "key": {{"name": "eth0"}}}}]}},
  "update": [{{"path": {{"elem": [{{"name": "state"}}, {{"name": "oper-status"}}]}}, "val": {{"stringVal": "UP"}}}}]}}
}}
)",
                                 kPath, in_octets);
  // value() throws on a parse error, which ends the test instead of letting it run with no paths.
  auto recording = gnmirec::Parsegnmirec(text, "r1").value();
  // A single entry mapping the recording's subscription path to its two responses.
  return {{recording.SubscriptionPath, recording.Subs}};
}

// Renders what path selects on the device as text, the form the tests compare against, e.g. "5u"
// for an unsigned counter or "\"UP\"" for a string.
std::string SelectText(const Device& device, std::string_view path) {
  tree::ScriptText out;
  device.Select(path, false, out);
  return out.Text();
}

// Waits (a bounded real time) until path selects want.
bool WaitFor(const Device& device, std::string_view path, std::string_view want,
             const std::function<void()>& meanwhile = {}) {
  // 500 tries 10 ms apart bound the wait at about five seconds of real time; meanwhile runs
  // between tries so a caller can advance a manual clock that the device waits on.
  for (int i = 0; i < 500; ++i) {
    if (SelectText(device, path) == want) return true;
    if (meanwhile) meanwhile();
    std::this_thread::sleep_for(10ms);
  }
  // One last check after the loop, so a value that arrives during the final sleep still counts.
  return SelectText(device, path) == want;
}

// A loopback port that refuses connections: the system chose it for a
// listener that is closed again.
int ClosedPort() {
  // Listening on port 0 lets the system pick a free port, which ListenOnLoopback writes into port.
  int port = 0;
  const int listener = kit::testing::ListenOnLoopback(&port);
  EXPECT_GE(listener, 0);
  // Closing at once leaves the port with no listener, so dials to it are refused.
  close(listener);
  return port;
}

// A SAMPLE subscription named "interfaces" with a 10 s sample interval; tests copy it to vary the
// interval while keeping the name and path.
const Subscription kSubscription{"interfaces", std::string("/") + std::string(kPath), "SAMPLE",
                                 {.SampleInterval = 10s}};

class DeviceTest : public ::testing::Test {
 protected:
  // Builds a device named r1 through the given factory, logging to the captured writer and
  // registering metrics with manager. Tests using a ManualClock must pass the same clock both to
  // their factory and here.
  std::shared_ptr<Device> Make(StreamingTelemetrySourceFactory& factory, TargetOptions options,
                               const runtime::Clock& clock = runtime::RealClock()) {
    auto device = NewDevice(logger::Logger::New(log), *manager, {"r1", "127.0.0.1", "7"}, "b1",
                            factory, options, clock);
    EXPECT_TRUE(device) << device.error();
    return *device;
  }

  // Runs the reader task until the test ends.
  void Start(const std::shared_ptr<Device>& device) {
    // The reader runs as a labeled task under ctx. done is a shared pointer copied into the
    // lambda, and its promise is fulfilled only once device->Start has completed, which is what
    // StopReader waits for.
    runtime::StartLabeledTask(ctx, {{"role", "gnmi-reader"}},
                              [device, done = done](runtime::Context c) -> runtime::Task<void> {
                                auto start = device->Start(c);
                                co_await std::move(start);
                                done->set_value();
                              });
  }

  void StopReader() {
    // Cancelling ctx ends the reader; the five-second wait fails the test if Start never returns.
    // get_future may be called only once per promise, so StopReader can run at most once per test.
    cancel();
    EXPECT_EQ(done->get_future().wait_for(5s), std::future_status::ready);
  }

  // Cancels again so that a test that never calls StopReader still ends its reader.
  void TearDown() override { cancel(); }

  // Every log line of the device, read back by tests that assert on messages.
  std::shared_ptr<logger::CaptureWriter> log = std::make_shared<logger::CaptureWriter>();
  std::shared_ptr<kit::metrics::Manager> manager = kit::metrics::NewManager();
  runtime::Context ctx;
  runtime::CancelFunc cancel;
  // Shared so the reader task's copy keeps the promise alive even if it finishes after the fixture
  // is torn down.
  std::shared_ptr<std::promise<void>> done = std::make_shared<std::promise<void>>();

  void SetUp() override {
    // The process runtime must be started before any task is spawned; WithCancel pairs ctx with
    // the cancel used by StopReader and TearDown.
    runtime::Runtime::Process().Start();
    std::tie(ctx, cancel) = runtime::WithCancel(runtime::Background());
  }
};

// Runs a real gNMI client against TestTargetServer, so the stream, the capabilities call and the
// one-shot calls are all answered from the same recording.
TEST_F(DeviceTest, SubscribesToSimulatedTargetOverLoopback) {
  SimulatedPaths data = Recordings(5);
  TestTargetServer server(data, {});
  GnmiStreamingTelemetrySourceFactory factory(kit::runtime::Runtime::Process().Blocking());
  auto device = Make(factory, {config::TargetName{"zendor"}, config::TargetAddress{server.Address()},
                               config::TargetInsecure{true}});
  Start(device);
  // Subscribe returns an Error that is false on success, hence ASSERT_FALSE.
  ASSERT_FALSE(device->Subscribe(ctx, kSubscription, "r1"));
  EXPECT_TRUE(device->IsSubscribed(kSubscription));
  // Selecting the list without a key merges both recorded notifications into one entry holding
  // both leaves.
  EXPECT_TRUE(WaitFor(*device, "interfaces/interface/state", R"([{"in-octets":5u,"oper-status":"UP"}])"));

  auto capabilities = runtime::Await(device->Capabilities(ctx));
  ASSERT_TRUE(capabilities) << capabilities.error();
  EXPECT_EQ((*capabilities)->gnmi_version(), "test 0.7.0");
  auto once = runtime::Await(device->SubscribeOnce(ctx, std::string(kPath), "proto"));
  ASSERT_TRUE(once) << once.error();
  // One response per recorded notification, in order; the second carries oper-status.
  ASSERT_EQ(once->size(), 2u);
  EXPECT_EQ((*once)[1]->update().update(0).val().string_val(), "UP");
  // A path with no recording makes the server answer NotFound, and the device returns that status
  // text as the call's error.
  auto missing = runtime::Await(device->SubscribeOnce(ctx, "/nothing", "json"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "rpc error: code = NotFound desc = no recordings for nothing");
  // Inspect dumps the whole tree as JSON, with the list key stored as a name field beside state.
  EXPECT_EQ(device->Inspect().dump(),
            R"({"interfaces":{"interface":[{"state":{"in-octets":5,"oper-status":"UP"},"name":"eth0"}]}})");
  StopReader();
}

TEST_F(DeviceTest, ReplaysRecordingsEverySampleInterval) {
  SimulatedPaths data = Recordings(5);
  runtime::ManualClock clock;
  // The simulated factory replays data on clock, so a sample interval only passes when the test
  // advances the clock.
  SimulatedStreamingTelemetrySourceFactory factory(data, logger::Logger::New(log), clock);
  auto device = Make(factory, {config::TargetAddress{"sim:1"}}, clock);
  Start(device);
  ASSERT_FALSE(device->Subscribe(ctx, kSubscription, "r1"));
  EXPECT_TRUE(WaitFor(*device, "interfaces/interface[name=eth0]/state/oper-status", R"("UP")"));

  // A zero interval is rejected with an error naming the path and leaves the earlier 10 s
  // subscription in place.
  Subscription zero = kSubscription;
  zero.Extra.SampleInterval = 0s;
  EXPECT_EQ(device->Subscribe(ctx, zero, "r1").Message(),
            "can't have sample interval of zero for subscription to /" + std::string(kPath));
  EXPECT_TRUE(device->IsSubscribed(kSubscription));

  // Returns the first counter of the first family whose name ends with name, or -1 when no family
  // matches, so a missing metric fails the equality checks instead of throwing.
  auto gathered = [&](std::string_view name) {
    for (const auto& family : manager->Gather().families) {
      if (family.name.ends_with(name)) return family.metric.at(0).counter.value;
    }
    return -1.0;
  };
  // The rejected zero-interval subscription counts as exactly one failure.
  EXPECT_EQ(gathered("gnmi_subscription_failures"), 1);
  // The first replay sends both recorded notifications, so the count reaches 2.
  for (int i = 0; i < 500 && gathered("gnmi_updates_received") < 2; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(gathered("gnmi_updates_received"), 2);
  // Waits until the replay has armed its interval timer; advancing before that would fire nothing
  // and the count would stay at 2.
  clock.BlockUntilPending(1);
  // One 10 s interval replays both notifications again: 2 + 2 = 4.
  clock.Advance(10s);
  for (int i = 0; i < 500 && gathered("gnmi_updates_received") < 4; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(gathered("gnmi_updates_received"), 4);
  EXPECT_EQ(gathered("gnmi_initial_subscription_successes"), 1);
  StopReader();
  // Stopping the device closed the target: its replay logged its stop.
  std::string text;
  for (const auto& entry : log->Entries()) text += entry;
  EXPECT_THAT(text, HasSubstr("response replayer stopped"));
}

// The caller's deadline, well before the device's timeout, ends the call
// with an error naming the connection: the end of the caller's context or
// the dial's deadline, whichever of the two is seen first.
TEST_F(DeviceTest, CallerWithDeadlineEscapesTheConnectionWait) {
  constexpr auto kTimeout = 3s;
  runtime::ManualClock clock;
  GnmiStreamingTelemetrySourceFactory factory(kit::runtime::Runtime::Process().Blocking(), clock);
  // Nothing listens on port 1 of loopback.
  auto device = Make(factory, {config::TargetAddress{"127.0.0.1:1"}, config::TargetInsecure{true},
                               config::TargetTimeout{kTimeout}},
                     clock);
  Start(device);
  // Waits up to 2 × 3 s + 5 s = 11 s of real time for one pending timer on the manual clock.
  clock.BlockUntilPending(1, 2 * kTimeout + 5s);  // the reader waits out its retry period
  // The deadline runs on the real clock, since the manual clock is never advanced in this test.
  auto [deadline_ctx, stop] = runtime::WithTimeout(ctx, runtime::RealClock(), 100ms);
  const auto started = std::chrono::steady_clock::now();
  auto capabilities = runtime::Await(device->Capabilities(deadline_ctx));
  // The call must end well before the device's 3 s timeout, driven by the 100 ms deadline alone.
  EXPECT_LT(std::chrono::steady_clock::now() - started, kTimeout);
  // Releases the timeout context's resources once the call has ended.
  stop();
  ASSERT_FALSE(capabilities);
  EXPECT_THAT(capabilities.error().Message(),
              ::testing::StartsWith("getGNMIConnection for 127.0.0.1:1: "));
  EXPECT_THAT(capabilities.error().Message(),
              ::testing::AnyOf(HasSubstr("context cancelled"), HasSubstr("deadline exceeded")));
  std::string text;
  for (const auto& entry : log->Entries()) text += entry;
  // The one-minute retry of NewGnmiStreamingTelemetrySource, shown in the log as 1m0s.
  EXPECT_THAT(text, HasSubstr("failed to get gNMI client, will retry in 1m0s"));
  StopReader();
}

// While the reader waits a minute for its next attempt, a one-shot call
// without a deadline of its own (as an asynchronous one's) makes an attempt
// of its own and ends within the timeout with the reason.
TEST_F(DeviceTest, OneShotCallsWithoutAConnectionEndWithinTheTimeoutNamingTheFailure) {
  const std::string refusing = "127.0.0.1:" + std::to_string(ClosedPort());
  constexpr auto kTimeout = 1s;
  // Headroom over kTimeout for the work around the dial, so each call is given 2 s.
  constexpr auto kSlack = 1s;
  struct Case {
    std::string name;
    TargetOptions options;
    std::string cause;
  };
  // Both cases dial the refusing port. In the second, the expected cause is the client certificate
  // that cannot be read.
  const std::vector<Case> cases = {
      {"target down",
       {config::TargetAddress{refusing}, config::TargetInsecure{true}, config::TargetTimeout{kTimeout}},
       "Connection refused"},
      {"TLS files that cannot be read",
       {config::TargetAddress{refusing}, config::TargetTLSCert{"/nonexistent/client.pem"},
        config::TargetTLSKey{"/nonexistent/client.key"}, config::TargetTimeout{kTimeout}},
       "failed to read /nonexistent/client.pem"},
  };
  GnmiStreamingTelemetrySourceFactory factory(kit::runtime::Runtime::Process().Blocking());
  // The capture writer is shared by every case, so each case waits for one failure beyond those
  // already counted.
  std::size_t failures_logged = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto device = Make(factory, c.options);
    // A child of ctx, so one case's reader can be stopped without ending the fixture's context.
    auto [reader_ctx, stop_reader] = runtime::WithCancel(ctx);
    auto reader = runtime::SpawnFuture(device->Start(reader_ctx));
    runtime::WaitFor("the reader's first attempt to fail", [&] {
      std::size_t n = 0;
      for (const auto& entry : log->Entries()) {
        n += entry.find("failed to get gNMI client") != std::string::npos;
      }
      return n > failures_logged;
    });
    ++failures_logged;

    const auto started = std::chrono::steady_clock::now();
    // Capabilities goes first and SubscribeOnce second; each one makes its own attempt and must
    // report the same cause.
    auto capabilities = runtime::Await(device->Capabilities(ctx), "capabilities", kTimeout + kSlack);
    ASSERT_FALSE(capabilities);
    EXPECT_THAT(capabilities.error().Message(), HasSubstr(c.cause));
    auto once = runtime::Await(device->SubscribeOnce(ctx, std::string(kPath), "proto"),
                               "a one-shot subscription", kTimeout + kSlack);
    ASSERT_FALSE(once);
    EXPECT_THAT(once.error().Message(), HasSubstr(c.cause));
    // Both calls together stay under 2 × (1 s + 1 s) = 4 s, so neither waited for the reader's
    // minute-long retry.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2 * (kTimeout + kSlack));

    stop_reader();
    // Waits for this case's reader to end before the next case builds a new device.
    runtime::Ready(reader, "the reader to stop", 5s);
  }
}

// Stopping the device ends the calls still waiting for a connection,
// including those whose context outlives the device, and the close never
// waits for a retry period to pass.
TEST_F(DeviceTest, StoppingTheDeviceNeverWaitsOutARetry) {
  const std::string refusing = "127.0.0.1:" + std::to_string(ClosedPort());
  runtime::ManualClock clock;
  GnmiStreamingTelemetrySourceFactory factory(kit::runtime::Runtime::Process().Blocking(), clock);
  auto device = Make(factory, {config::TargetAddress{refusing}, config::TargetInsecure{true},
                               config::TargetTimeout{200ms}},
                     clock);
  Start(device);
  // The first pending timer is the reader's wait before its next attempt.
  clock.BlockUntilPending(1, 5s);  // the reader waits for its next attempt
  auto [outliving, end_outliving] = runtime::WithCancel(runtime::Background());
  // outliving derives from Background rather than ctx, so stopping the reader does not cancel it.
  ASSERT_FALSE(device->Subscribe(outliving, kSubscription, "r1"));
  // A second timer appears once the subscription is waiting for the connection too.
  clock.BlockUntilPending(2, 5s);  // so does the subscription, sharing it
  // The one-shot call makes its own attempt and fails with the refused address, instead of waiting
  // for the reader's retry.
  auto once = runtime::SpawnFuture(device->SubscribeOnce(outliving, std::string(kPath), "proto"));
  auto failed = runtime::Ready(once, "the one-shot subscription", 5s);
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error().Message(), HasSubstr(refusing));

  StopReader();
  // The one timer left is the grace of calls in flight.
  runtime::WaitFor("the subscription to stop waiting", [&] { return clock.PendingTimers() == 1; }, 5s);
  // Even with a live context, a call made after the stop fails as cancelled.
  auto after = runtime::Await(device->Capabilities(outliving), "capabilities after the stop", 5s);
  ASSERT_FALSE(after);
  EXPECT_THAT(after.error().Message(), HasSubstr("context cancelled"));
  end_outliving();
}

// A one-shot call whose context outlives the device, waiting for the
// connection while the reader dials a target that never answers, ends when
// the device stops, and the stop does not wait for it.
TEST_F(DeviceTest, StoppingTheDeviceEndsACallWaitingForTheConnection) {
  int port = 0;
  // The listener accepts connections but never speaks, so the dial hangs instead of failing.
  const int listener = kit::testing::ListenOnLoopback(&port);  // takes connections, never answers
  ASSERT_GE(listener, 0);
  GnmiStreamingTelemetrySourceFactory factory(kit::runtime::Runtime::Process().Blocking());
  auto device = Make(factory, {config::TargetAddress{"127.0.0.1:" + std::to_string(port)},
                               config::TargetInsecure{true}, config::TargetTimeout{20s}});
  Start(device);
  auto once = runtime::SpawnFuture(
      device->SubscribeOnce(runtime::Background(), std::string(kPath), "proto"));
  StopReader();
  auto ended = runtime::Ready(once, "the one-shot subscription to end", 5s);
  ASSERT_FALSE(ended);
  EXPECT_THAT(ended.error().Message(), HasSubstr("context cancelled"));
  close(listener);
}

// Waits (a bounded real time) until the device has connected.
void WaitForConnection(const logger::CaptureWriter& log) {
  // Polls the captured entries until one reports the established connection.
  runtime::WaitFor("the gNMI connection", [&] {
    for (const auto& entry : log.Entries()) {
      if (entry.find("gNMI connection established") != std::string::npos) return true;
    }
    return false;
  });
}

// One-shot calls in flight on the connection when the device stops (their
// contexts outlive it, as the asynchronous ones') get their answer, due
// after the stop.
TEST_F(DeviceTest, OneShotCallsInFlightAtTheStopGetTheirAnswer) {
  SimulatedPaths data = Recordings(5);
  TestTargetServer server(data, {});
  GnmiStreamingTelemetrySourceFactory factory(kit::runtime::Runtime::Process().Blocking());
  auto device = Make(factory, {config::TargetAddress{server.Address()}, config::TargetInsecure{true},
                               config::TargetTimeout{Device::kStopGrace}});
  Start(device);
  WaitForConnection(*log);
  // Answers are held 3 s, long enough for the stop to happen while both calls are in flight.
  server.DelayAnswers(3s);
  auto capabilities = runtime::SpawnFuture(device->Capabilities(runtime::Background()));
  auto once = runtime::SpawnFuture(
      device->SubscribeOnce(runtime::Background(), std::string(kPath), "proto"));
  // Both calls must be waiting at the server before the stop, or they would not count as in
  // flight.
  runtime::WaitFor("both calls at the target", [&] { return server.CallsDelayed() == 2; });
  StopReader();

  // Each answer arrives about 3 s after the calls reached the server, after the stop, and is still
  // delivered.
  auto answer = runtime::Ready(capabilities, "the capabilities answer", 10s);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)->gnmi_version(), "test 0.7.0");
  auto responses = runtime::Ready(once, "the one-shot subscription's answer", 10s);
  ASSERT_TRUE(responses) << responses.error();
  EXPECT_EQ(responses->size(), 2u);
}

// Calls in flight that the grace does not see answered end when it runs out.
TEST_F(DeviceTest, OneShotCallsInFlightEndWhenTheStopsGraceRunsOut) {
  SimulatedPaths data = Recordings(5);
  TestTargetServer server(data, {});
  runtime::ManualClock clock;
  GnmiStreamingTelemetrySourceFactory factory(kit::runtime::Runtime::Process().Blocking(), clock);
  // A 10-minute timeout and a 10-minute answer delay leave the grace as the only thing that can
  // end the calls.
  auto device = Make(factory, {config::TargetAddress{server.Address()}, config::TargetInsecure{true},
                               config::TargetTimeout{10min}},
                     clock);
  Start(device);
  WaitForConnection(*log);
  server.DelayAnswers(10min);
  auto capabilities = runtime::SpawnFuture(device->Capabilities(runtime::Background()));
  auto once = runtime::SpawnFuture(
      device->SubscribeOnce(runtime::Background(), std::string(kPath), "proto"));
  runtime::WaitFor("both calls at the target", [&] { return server.CallsDelayed() == 2; });
  StopReader();
  // After the stop, the one pending timer is the grace.
  clock.BlockUntilPending(1, 5s);  // the grace
  // Before the grace passes, the call is still unresolved.
  EXPECT_EQ(capabilities.wait_for(0s), std::future_status::timeout);
  // Advancing exactly kStopGrace expires the grace and cancels both calls.
  clock.Advance(Device::kStopGrace);

  auto cancelled = runtime::Ready(capabilities, "the capabilities call to end", 5s);
  ASSERT_FALSE(cancelled);
  EXPECT_THAT(cancelled.error().Message(), HasSubstr("context canceled"));
  auto ended = runtime::Ready(once, "the one-shot subscription to end", 5s);
  ASSERT_FALSE(ended);
  EXPECT_THAT(ended.error().Message(), HasSubstr("context canceled"));
}

// At start the device engine subscribes again when a report asks for a
// shorter interval: the subscription it replaces, still waiting for the
// connection, ends without an error, since nothing failed.
TEST_F(DeviceTest, ASubscriptionReplacedWhileWaitingForTheConnectionLogsNoError) {
  int port = 0;
  const int listener = kit::testing::ListenOnLoopback(&port);  // takes connections, never answers
  ASSERT_GE(listener, 0);
  GnmiStreamingTelemetrySourceFactory factory(kit::runtime::Runtime::Process().Blocking());
  auto device = Make(factory, {config::TargetAddress{"127.0.0.1:" + std::to_string(port)},
                               config::TargetInsecure{true}, config::TargetTimeout{20s}});
  Start(device);  // its dial holds the connection until the timeout
  // Saved to restore later; debug level is needed so the replaced subscription's debug entry is
  // written.
  const logger::Level level = logger::GlobalLevel();
  logger::SetGlobalLevel(logger::Level::Debug);
  // Parses each captured entry as JSON and keeps those whose "m" field equals message;
  // nlohmann::json::parse throws on an entry that is not JSON.
  auto logged = [&](std::string_view message) {
    std::vector<nlohmann::json> found;
    for (const auto& entry : log->Entries()) {
      auto json = nlohmann::json::parse(entry);
      if (json["m"] == message) found.push_back(json);
    }
    return found;
  };
  ASSERT_FALSE(device->Subscribe(ctx, kSubscription, "r1"));
  runtime::WaitFor("the first subscription to start",
                   [&] { return !logged("starting subscription").empty(); });
  Subscription shorter = kSubscription;
  shorter.Extra.SampleInterval = 5s;
  // The same name with a shorter interval replaces the first subscription while it still waits for
  // the hanging dial.
  ASSERT_FALSE(device->Subscribe(ctx, shorter, "r1"));
  runtime::WaitFor("the replaced subscription to end", [&] {
    return !logged("couldn't get gNMI connection before subscribing").empty();
  });
  const auto ended = logged("couldn't get gNMI connection before subscribing");
  // Exactly one ended subscription, logged at debug with its name, not as an error.
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0]["l"], "debug");
  EXPECT_EQ(ended[0]["sub"], "interfaces");
  // No entry at error level anywhere, including entries written before debug was enabled.
  for (const auto& entry : log->Entries()) {
    EXPECT_NE(nlohmann::json::parse(entry)["l"], "error") << entry;
  }
  logger::SetGlobalLevel(level);
  StopReader();
  close(listener);
}

TEST_F(DeviceTest, SendsCredentialsAsMetadataAndWarnsWhenInsecure) {
  SimulatedPaths data = Recordings(5);
  TestTargetServer::Options options;
  options.username = "admin";
  options.password = "s3cret";
  TestTargetServer server(data, options);
  GnmiStreamingTelemetrySourceFactory factory(kit::runtime::Runtime::Process().Blocking());
  // good sends the server's username and password; creating it writes the insecure-password
  // warning.
  auto good = Make(factory, {config::TargetAddress{server.Address()}, config::TargetUsername{"admin"},
                             config::TargetPassword{kit::secret::Secret("s3cret")},
                             config::TargetInsecure{true}});
  auto capabilities = runtime::Await(good->Capabilities(ctx));
  EXPECT_TRUE(capabilities) << capabilities.error();
  // bad has the username but no password, so the server refuses its call.
  auto bad = Make(factory, {config::TargetAddress{server.Address()}, config::TargetUsername{"admin"},
                            config::TargetInsecure{true}});
  auto refused = runtime::Await(bad->SubscribeOnce(ctx, std::string(kPath), "proto"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "rpc error: code = Unauthenticated desc = Authentication failed");
  auto warnings = log->Entries();
  // The capture holds exactly one entry, the warning for good; bad has no password, so it logs
  // nothing here.
  ASSERT_EQ(warnings.size(), 1u);  // only the device with a password
  EXPECT_THAT(warnings[0], HasSubstr("gNMI password is sent over an insecure connection"));
  // The warning must not contain the password itself.
  EXPECT_THAT(warnings[0], ::testing::Not(HasSubstr("s3cret")));
}

TEST_F(DeviceTest, ResubscribesAfterTheTargetRestarts) {
  SimulatedPaths first = Recordings(5);
  SimulatedPaths second = Recordings(6);
  auto server = std::make_unique<TestTargetServer>(first, TestTargetServer::Options{});
  // Kept so the replacement server can listen on the same port the device dials.
  int port = server->Port();
  runtime::ManualClock clock;
  GnmiStreamingTelemetrySourceFactory factory(kit::runtime::Runtime::Process().Blocking(), clock);
  auto device = Make(factory, {config::TargetAddress{server->Address()}, config::TargetInsecure{true}},
                     clock);
  Start(device);
  ASSERT_FALSE(device->Subscribe(ctx, kSubscription, "r1"));
  ASSERT_TRUE(WaitFor(*device, "interfaces/interface[name=eth0]/state/in-octets", "5u"));
  // Destroying the server drops the connection, and the device's stream fails.
  server.reset();
  TestTargetServer::Options same_port;
  same_port.port = port;
  // The second server replays in-octets 6, so seeing 6u proves the device subscribed again.
  server = std::make_unique<TestTargetServer>(second, same_port);
  ASSERT_EQ(server->Port(), port);
  // Whenever the device waits on a timer, advancing one minute passes its one-minute retry wait.
  EXPECT_TRUE(WaitFor(*device, "interfaces/interface[name=eth0]/state/in-octets", "6u", [&] {
    if (clock.PendingTimers() > 0) clock.Advance(1min);
  }));
  std::string text;
  for (const auto& entry : log->Entries()) text += entry;
  EXPECT_THAT(text, HasSubstr("retrying in 1m0s"));
  StopReader();
}

}  // namespace
}  // namespace zendor::gnmi
