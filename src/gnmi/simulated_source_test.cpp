/*
 * Exercises the simulated target against a manual clock and a log capture. Streaming responses are
 * read back from the target's queue through the timestamps they carry. The fixture starts the
 * process runtime, because replays run as tasks. The tests cover repeated rounds, skipped
 * duplicate paths, shutdown with a full queue, one-shot requests and the fatal exit for an
 * unrecorded path.
 */
#include <future>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "gnmi/gnmi.pb.h"
#include "gnmi/simulated_source.h"
#include "gnmi/subscription.h"
#include "lib/kit/runtime/io.h"
#include "lib/kit/runtime/manual_clock.h"
#include "lib/kit/runtime/testing/wait_for.h"
#include "logger/testing/capture_writer.h"

namespace zendor::gnmi {
namespace {

namespace runtime = kit::runtime;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

// Only the update timestamp is set, so each recording can be told apart by that number.
gnmilib::Response Recorded(std::int64_t timestamp) {
  auto response = std::make_shared<::gnmi::SubscribeResponse>();
  response->mutable_update()->set_timestamp(timestamp);
  return response;
}

// The first path becomes a SAMPLE stream subscription with the given interval. Each further path
// is appended as the subscription taken from a once request.
std::shared_ptr<const ::gnmi::SubscribeRequest> Request(std::vector<std::string> paths,
                                                        std::chrono::nanoseconds interval = 10s) {
  auto request = NewStreamRequest({paths[0], "SAMPLE", 0s, interval, false}).value();
  auto copy = std::make_shared<::gnmi::SubscribeRequest>(*request);
  for (std::size_t i = 1; i < paths.size(); ++i) {
    auto more = NewOnceRequest(paths[i], "proto").value();
    *copy->mutable_subscribe()->add_subscription() = more->subscribe().subscription(0);
  }
  return copy;
}

gnmilib::TargetConfig Config(std::string address) {
  gnmilib::TargetConfig config;
  config.Address = std::move(address);
  return config;
}

class SimulatedSourceTest : public ::testing::Test {
 protected:
  void SetUp() override { runtime::Runtime::Process().Start(); }

  // Each receive waits at most 5s of real time. On a timeout the loop stops, so a short vector
  // shows which responses never arrived.
  std::vector<std::int64_t> Receive(std::size_t n) {
    std::vector<std::int64_t> timestamps;
    auto queue = source.ReadSubscriptions().first;
    for (std::size_t i = 0; i < n; ++i) {
      // The timeout uses the real clock, because the manual clock only moves when a test advances
      // it.
      auto [ctx, stop] = runtime::WithTimeout(runtime::Background(), runtime::RealClock(), 5s);
      auto item = runtime::Await(queue.Receive(ctx));
      stop();
      if (!item) break;
      timestamps.push_back(item->Response->update().timestamp());
    }
    return timestamps;
  }

  std::string Log() const {
    std::string text;
    for (const auto& entry : log->Entries()) text += entry;
    return text;
  }

  // Keys have no leading slash to match what PathToString produces, while requests below use
  // "/interfaces/...".
  SimulatedPaths data{{"interfaces/interface[name=eth0]/state", {Recorded(1), Recorded(2), Recorded(3)}},
                      {"system", {Recorded(9)}}};
  runtime::ManualClock clock;
  std::shared_ptr<logger::CaptureWriter> log = std::make_shared<logger::CaptureWriter>();
  SimulatedStreamingTelemetrySource source{Config("sim:57400"), data, logger::Logger::New(log), clock};
};

TEST_F(SimulatedSourceTest, ReplaysAtOnceAndEverySampleIntervalUntilClosed) {
  auto capabilities = runtime::Await(source.Capabilities(runtime::Background()));
  EXPECT_EQ((*capabilities)->gnmi_version(), "simulated v0.0.1");
  EXPECT_EQ(source.ConnState(), "");
  runtime::Await(source.CreateClient(runtime::Background()));
  EXPECT_EQ(source.ConnState(), "READY");

  auto request = Request({"/interfaces/interface[name=eth0]/state"});
  runtime::Await(source.Subscribe(runtime::Background(), request, "a"));
  // "b" names the same path as "a", so no second replay starts. Each round therefore yields
  // exactly three responses, and the log gets "subscription already exists".
  runtime::Await(source.Subscribe(runtime::Background(), request, "b"));
  EXPECT_EQ(Receive(3), (std::vector<std::int64_t>{1, 2, 3}));
  // Waits until the replayer is sleeping on the manual clock. Advancing before that would not wake
  // it.
  clock.BlockUntilPending(1);
  clock.Advance(10s);
  EXPECT_EQ(Receive(3), (std::vector<std::int64_t>{1, 2, 3}));
  // An interval of 0s sends "system" once, and the task then waits for its context. This is the
  // second of the two replays that Close must stop.
  runtime::Await(source.Subscribe(runtime::Background(), Request({"system"}, 0s), "c"));
  EXPECT_EQ(Receive(1), (std::vector<std::int64_t>{9}));

  runtime::Await(source.Close());
  EXPECT_EQ(source.ConnState(), "SHUTDOWN");
  std::string text = Log();
  EXPECT_THAT(text, HasSubstr("\"m\":\"subscription already exists for path\""));
  std::size_t stops = 0;
  // Counts the stop messages, one per replay that ended.
  for (std::size_t at = text.find("response replayer stopped"); at != std::string::npos;
       at = text.find("response replayer stopped", at + 1)) {
    ++stops;
  }
  EXPECT_EQ(stops, 2u);  // both replays ended before Close returned
  EXPECT_EQ(source.GetAddress(), "sim:57400");
}

TEST_F(SimulatedSourceTest, ReplayEndsWithItsContextEvenWithAFullQueue) {
  auto [ctx, cancel] = runtime::WithCancel(runtime::Background());
  // A 1ns interval lets each Advance release one more round without real waiting.
  auto request = Request({"/interfaces/interface[name=eth0]/state"}, 1ns);
  runtime::Await(source.Subscribe(ctx, request, "a"));
  // 3 responses a round: the 34th round finds the queue of 100 full.
  for (int i = 0; i < 33; ++i) {
    clock.BlockUntilPending(1);
    clock.Advance(1ns);
  }
  cancel();
  // Close runs on another thread so that wait_for can bound how long the test waits for it.
  auto closed = std::async([&] { runtime::Await(source.Close()); });
  EXPECT_EQ(closed.wait_for(5s), std::future_status::ready);
}

TEST_F(SimulatedSourceTest, SubscribeOnce) {
  auto once = NewOnceRequest("interfaces/interface[name=eth0]/state", "json").value();
  auto two = std::make_shared<::gnmi::SubscribeRequest>(*once);
  *two->mutable_subscribe()->add_subscription() = NewOnceRequest("/system", "json").value()->subscribe().subscription(0);
  auto both = runtime::Await(source.SubscribeOnce(runtime::Background(), two));
  ASSERT_TRUE(both);
  EXPECT_EQ(both->size(), 4u);
  EXPECT_EQ((*both)[3]->update().timestamp(), 9);

  // The same paths in STREAM mode return nothing.
  two->mutable_subscribe()->set_mode(::gnmi::SubscriptionList::STREAM);
  auto stream = runtime::Await(source.SubscribeOnce(runtime::Background(), two));
  ASSERT_TRUE(stream);
  EXPECT_TRUE(stream->empty());

  auto missing = runtime::Await(
      source.SubscribeOnce(runtime::Background(), NewOnceRequest("/interfaces/interface", "json").value()));
  // The message shows the key without its leading slash.
  EXPECT_EQ(missing.error().Message(), "no simulated data for path 'interfaces/interface'");
}

TEST_F(SimulatedSourceTest, UnrecordedStreamingPathEndsTheProcess) {
  // The threadsafe style re-runs the test in the child, because SetUp has already started runtime
  // threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A recording whose header keeps a leading "/" is not found either.
  SimulatedPaths slashed{{"/system", {Recorded(1)}}};
  // The log goes to stderr so that EXPECT_EXIT can match the fatal message.
  SimulatedStreamingTelemetrySource target({}, slashed, logger::Logger::New(logger::StderrWriter()), clock);
  EXPECT_EXIT(runtime::Await(target.Subscribe(runtime::Background(), Request({"/system"}), "s")),
              ::testing::ExitedWithCode(1), "no simulated data for path");
}

}  // namespace
}  // namespace zendor::gnmi
