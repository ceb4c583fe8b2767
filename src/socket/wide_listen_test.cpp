/*
 * Checks that a Server given a host beyond loopback still serves, and that this logs exactly one
 * warning. IdleZendor answers every registry call with an empty result, and Answers checks for an
 * HTTP 200 from /zendor. Each host gets a fresh server on a free port, which is started, polled
 * until it answers, then stopped.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <memory>

#include "kit/metrics/manager.h"
#include "lib/kit/runtime/io.h"
#include "lib/kit/runtime/task.h"
#include "lib/kit/runtime/testing/wait_for.h"
#include "lib/kit/testing/loopback_listener.h"
#include "logger/process.h"
#include "logger/testing/capture_writer.h"
#include "socket/server.h"
#include "sorvic/testing/private_network.h"

namespace zendor::socket {
namespace {

namespace runtime = kit::runtime;
namespace errors = kit::errors;

// Enters the private network once for the whole test binary, before any test runs.
class PrivateNetwork : public ::testing::Environment {
 public:
  void SetUp() override { sorvic::EnterPrivateNetwork(); }
};
const auto* const kPrivateNetwork = ::testing::AddGlobalTestEnvironment(new PrivateNetwork);

class IdleZendor : public Zendor {
 public:
  runtime::Task<errors::Error> Control(runtime::Context, std::string, std::string) override {
    co_return errors::Error();
  }
  runtime::Task<nlohmann::ordered_json> Inspect(config::InspectRequest) const override {
    co_return nlohmann::ordered_json::object();
  }
  const kit::metrics::Manager& Metrics() const override { return *metrics_; }
  errors::Result<std::vector<std::string>> ReportsForOid(const std::string&) const override {
    return std::vector<std::string>{};
  }

 private:
  std::shared_ptr<kit::metrics::Manager> metrics_ = kit::metrics::NewManager();
};

// curl prints only the status code. The buffer has room for 7 bytes plus a zero, so any reply
// other than exactly "200", or no reply within 5 s, counts as not answering.
bool Answers(int port) {
  std::string command = "curl -s --max-time 5 -o /dev/null -w '%{http_code}' http://127.0.0.1:" +
                        std::to_string(port) + "/zendor";
  FILE* pipe = popen(command.c_str(), "r");
  char code[8] = {};
  std::size_t n = fread(code, 1, sizeof code - 1, pipe);
  pclose(pipe);
  return n > 0 && std::string(code) == "200";
}

// The warning is the only thing that tells an operator the API is open to
// the network; the namespace keeps that network to this test.
TEST(WideListenTest, AnAddressBeyondLoopbackIsServedWithAWarning) {
  // A non-empty reason means the namespace is unavailable, and the test is skipped instead of
  // listening on a real network.
  if (const std::string& why = sorvic::EnterPrivateNetwork(); !why.empty()) GTEST_SKIP() << why;
  auto log = std::make_shared<logger::CaptureWriter>();
  logger::SetUpProcessLogger(log);

  for (const std::string host : {"", "0.0.0.0"}) {
    int port = 0;
    // Binding and closing a loopback listener yields a port that is free, which the server then
    // binds on its own.
    close(kit::testing::ListenOnLoopback(&port));
    Server server(kit::runtime::Runtime::Process().Blocking(),
                  kit::runtime::Runtime::Process().Blocking(), std::make_shared<IdleZendor>(),
                  nullptr);
    auto served = runtime::SpawnFuture(server.Start(host + ":" + std::to_string(port)));
    runtime::WaitFor("the server to answer", [&] { return Answers(port); });
    runtime::Await(server.Stop(), "the stop");
    // Stop must make Start end with ErrServerClosed rather than some other error.
    EXPECT_TRUE(errors::Is(runtime::Ready(served, "the server to end"), ErrServerClosed));
  }

  std::vector<std::string> warnings;
  for (const std::string& entry : log->Entries()) {
    if (entry.find("no authentication") != std::string::npos) warnings.push_back(entry);
  }
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("\"l\":\"warn\""), std::string::npos) << warnings[0];
  EXPECT_NE(warnings[0].find("\"addr\":\"0.0.0.0:"), std::string::npos) << warnings[0];
}

}  // namespace
}  // namespace zendor::socket
