/*
 * Tests BaseSupervisedService over a real socket: metrics from its manager, health state with and
 * without a checker, the reload methods, and that a handler which throws answers INTERNAL while
 * the server keeps serving. Ask starts a RunningServer on a socket in the fixture's temporary
 * directory and asks through the Python host agent client, so each Ask talks to a newly started
 * server. GatherMetricsReply and ParseHealthDetails are also tested directly, without a server.
 * The fixture builds HostAgentStubs once per test, which runs protoc, and every Ask in that test
 * shares the stubs.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "capability/health_details.h"
#include "capability/supervised_service.h"
#include "capability/testing/host_agent_client.h"
#include "capability/testing/running_server.h"
#include "capability/unary_call.h"
#include "lib/kit/runtime/task.h"

namespace zendor::capability {
namespace {

namespace health = kit::health;
namespace pb = tarvix::dravin::v202312;
namespace runtime = kit::runtime;
using testing::AskHostAgent;
using testing::HostAgentStubs;
using testing::RunningServer;
using testing::TempDir;

class SupervisedServiceTest : public ::testing::Test {
 protected:
  // The replies of the calls to a server with service alone.
  std::vector<nlohmann::json> Ask(BaseSupervisedService& service,
                                  const std::vector<std::string>& calls) {
    const std::string path = dir_.Path() + "/agent.sock";
    RunningServer running(path, {&service}, path);
    return AskHostAgent(stubs_, path, calls);
  }

  TempDir dir_;
  HostAgentStubs stubs_;
};

TEST_F(SupervisedServiceTest, GathersTheFamiliesOfItsManager) {
  // The check relies on the manager from NewManager exposing process_cpu_seconds_total.
  BaseSupervisedService service({WithMetricsManager(kit::metrics::NewManager())});
  auto replies = Ask(service, {"GatherMetrics"});
  ASSERT_EQ(replies.size(), 1u);
  ASSERT_EQ(replies[0]["code"], "OK") << replies[0];
  std::vector<std::string> names;
  for (const auto& family : replies[0]["reply"]["metrics"]) names.push_back(family["name"]);
  EXPECT_NE(std::find(names.begin(), names.end(), "process_cpu_seconds_total"), names.end());
  // With no failures, the errors field is left out of the JSON reply entirely.
  EXPECT_FALSE(replies[0]["reply"].contains("errors"));
}

TEST(GatherMetricsReplyTest, AnswersWhatWasGatheredBesideTheFailures) {
  prometheus::MetricFamily family;
  family.name = "up";
  family.type = prometheus::MetricType::Gauge;
  family.metric.emplace_back().gauge.value = 1;
  const auto broken = kit::errors::New("collector a broke");
  const auto also = kit::errors::New("collector b broke");

  // Families alone pass through; families with failures stay OK and list each failure's text;
  // failures with no families give UNKNOWN, with the texts joined by a newline and no error list.
  const struct {
    const char* name;
    kit::metrics::Gathered gathered;
    grpc::StatusCode code;
    std::string message;
    int families;
    std::vector<std::string> errors;
  } cases[] = {
      {"families only", {{family}, {}}, grpc::StatusCode::OK, "", 1, {}},
      {"partial",
       {{family}, {broken, also}},
       grpc::StatusCode::OK,
       "",
       1,
       {"collector a broke", "collector b broke"}},
      {"nothing gathered",
       {{}, {broken, also}},
       grpc::StatusCode::UNKNOWN,
       "collector a broke\ncollector b broke",
       0,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pb::GatherMetricsResponse reply;
    grpc::Status status = GatherMetricsReply(c.gathered, reply);
    EXPECT_EQ(status.error_code(), c.code);
    EXPECT_EQ(status.error_message(), c.message);
    EXPECT_EQ(reply.metrics_size(), c.families);
    EXPECT_EQ(std::vector<std::string>(reply.errors().begin(), reply.errors().end()), c.errors);
  }
}

TEST_F(SupervisedServiceTest, StateFollowsTheChecker) {
  health::Options passing;
  // One check gives JSON details and the other a plain string, and metadata maps each check's name
  // to its detail as given.
  passing.checks = {
      health::CheckWithDetails(
          "bundle",
          [](runtime::Context) -> runtime::Task<health::CheckOutcome> {
            co_return health::CheckOutcome{nlohmann::json{{"version", "v7"}, {"files", 3}}, {}};
          }),
      health::CheckWithDetails("label",
                               [](runtime::Context) -> runtime::Task<health::CheckOutcome> {
                                 co_return health::CheckOutcome{"plain", {}};
                               }),
  };
  health::Options timing_out;
  // The slow check waits for its context to end, so the 20 ms timeout always fires; it is reported
  // under "timeout" with the deadline message.
  timing_out.checks_timeout = std::chrono::milliseconds(20);
  timing_out.checks = {
      health::Check("slow", [](runtime::Context ctx) -> runtime::Task<kit::errors::Error> {
        auto done = ctx.Done();
        co_await std::move(done);
        co_return kit::errors::Error();
      })};

  BaseSupervisedService without_checker;
  BaseSupervisedService ok({WithKitHealth(health::Checks(passing))});
  BaseSupervisedService failing({WithKitHealth(health::Checks(timing_out))});
  // Each Ask starts its own server; .at(0) throws instead of reading past the end when no reply
  // came.
  const nlohmann::json state_of[] = {Ask(without_checker, {"CapabilityState"}).at(0),
                                     Ask(ok, {"CapabilityState"}).at(0),
                                     Ask(failing, {"CapabilityState"}).at(0)};
  for (const auto& answer : state_of) {
    ASSERT_EQ(answer["code"], "OK") << answer;
    // Privileges and a timestamp are present on every path through CapabilityState.
    EXPECT_FALSE(answer["reply"]["state"]["privileges"].get<std::string>().empty()) << answer;
    EXPECT_TRUE(answer["reply"]["state"].contains("timestamp")) << answer;
  }
  EXPECT_EQ(state_of[0]["reply"]["state"]["status"], "HEALTH_OK");
  // Without a checker no metadata is set.
  EXPECT_FALSE(state_of[0]["reply"]["state"].contains("metadata"));

  EXPECT_EQ(state_of[1]["reply"]["state"]["status"], "HEALTH_OK");
  EXPECT_EQ(state_of[1]["reply"]["state"]["metadata"],
            (nlohmann::json{{"bundle", {{"version", "v7"}, {"files", 3}}}, {"label", "plain"}}));

  EXPECT_EQ(state_of[2]["reply"]["state"]["status"], "HEALTH_FAILING");
  EXPECT_EQ(state_of[2]["reply"]["state"]["errors"],
            (nlohmann::json{{"timeout", "context deadline exceeded"}}));
}

// Its GatherMetrics throws, and its CapabilityState answers.
class ThrowingService final : public pb::SupervisedService::CallbackService {
 public:
  grpc::ServerUnaryReactor* GatherMetrics(grpc::CallbackServerContext* call,
                                          const pb::GatherMetricsRequest*,
                                          pb::GatherMetricsResponse*) override {
    return ServeUnary(call, [](runtime::Context) -> runtime::Task<grpc::Status> {
      // The co_return after the throw is what makes this lambda a coroutine, so the exception is
      // raised inside the task.
      throw std::out_of_range("no such family: 3");
      co_return grpc::Status::OK;
    });
  }
  grpc::ServerUnaryReactor* CapabilityState(grpc::CallbackServerContext* call,
                                            const pb::CapabilityStateRequest*,
                                            pb::CapabilityStateResponse*) override {
    return ServeUnary(call, [](runtime::Context) -> runtime::Task<grpc::Status> {
      co_return grpc::Status::OK;
    });
  }
};

TEST_F(SupervisedServiceTest, AnExceptionInAHandlerAnswersInternalAndTheServerGoesOn) {
  ThrowingService service;
  const std::string path = dir_.Path() + "/agent.sock";
  RunningServer running(path, {&service}, path);
  // Both calls go to the same server in order; the second one shows the server survived the first
  // one's exception.
  auto replies = AskHostAgent(stubs_, path, {"GatherMetrics", "CapabilityState"});
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0]["code"], "INTERNAL") << replies[0];
  // The exception's what() text comes back as the details.
  EXPECT_EQ(replies[0]["details"], "no such family: 3") << replies[0];
  EXPECT_EQ(replies[1]["code"], "OK") << replies[1];
}

TEST(ParseHealthDetailsTest, RefusesWhatJsonCannotCarry) {
  // A detail that JSON serialization refuses must fail the parse with the prefix below.
  auto parsed = ParseHealthDetails({{"bundle", std::string("v\xff")}});
  ASSERT_FALSE(parsed);
  EXPECT_TRUE(parsed.error().Message().starts_with("value is not json marshallable: "))
      << parsed.error().Message();
}

TEST_F(SupervisedServiceTest, ReloadsAreLeftToTheCapability) {
  BaseSupervisedService service;
  // Both reload calls go to one server, and each gets its own fixed message.
  auto replies = Ask(service, {"ReloadConfig", "ReloadConfigBundle"});
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0]["code"], "UNIMPLEMENTED");
  EXPECT_EQ(replies[0]["details"], "method ReloadConfig not implemented");
  EXPECT_EQ(replies[1]["code"], "UNIMPLEMENTED");
  EXPECT_EQ(replies[1]["details"], "method ReloadConfigBundle not implemented");
}

}  // namespace
}  // namespace zendor::capability
