/*
 * Tests the gRPC health service over a real local server, using a Python client built from the
 * project's health.proto. Stubs are generated once per suite into a temporary directory. Each test
 * builds a checker on a manual clock with one check whose result follows the failing flag, and
 * serves it on a free port. Ask runs the client once per call list and returns its output lines.
 */
#include "kit/health/grpc_service.h"

#include <cstdio>
#include <filesystem>

#include <grpcpp/grpcpp.h>
#include <grpcpp/impl/service_type.h>
#include <gtest/gtest.h>

#include "lib/kit/env/env.h"
#include "lib/kit/runtime/io.h"
#include "lib/kit/runtime/manual_clock.h"
#include "logger/logger.h"
#include "lib/kit/runtime/testing/wait_for.h"

namespace zendor::kit::health {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using runtime::Context;
using runtime::Task;

// A Python client with stubs generated from our schema, run once per call.
class GRPCServiceTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id in the name keeps concurrent test processes from sharing a directory.
    dir = fs::temp_directory_path() / ("health_grpc_test_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // Generated as top-level modules: a "grpc" package of ours would be
    // hidden by the grpc library's own.
    const std::string generate =
        "protoc -I" PROJECT_DIR "/proto/grpc/health/v1 --python_out=" + dir.string() +
        " --grpc_python_out=" + dir.string() +
        " --plugin=protoc-gen-grpc_python=/usr/bin/grpc_python_plugin health.proto";
    // Generates the Python message and service stubs; the suite cannot run without them.
    ASSERT_EQ(std::system(generate.c_str()), 0);
    // Lets the client import the generated top-level modules.
    ASSERT_FALSE(kit::env::Set("PYTHONPATH", dir.string()));
  }
  static void TearDownTestSuite() { fs::remove_all(dir); }

  void SetUp() override {
    Options options;
    options.clock = &clock;
    options.logger = logger::Logger();
    // Results older than 60s are served as "old_result", which the "too old" case relies on.
    options.max_age = 60s;
    options.checks = {Check("bundle", [this](Context) -> Task<errors::Error> {
      co_return failing ? errors::New("bundle stale") : errors::Error();
    })};
    checker.emplace(options);
    service = NewGRPCService(*checker);
    grpc::ServerBuilder builder;
    // Port 0 lets the OS pick a free port, and the chosen port is written into port.
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
    builder.RegisterService(service.get());
    server = builder.BuildAndStart();
    ASSERT_NE(server, nullptr);
    ASSERT_GT(port, 0);
  }
  void TearDown() override { server->Shutdown(std::chrono::system_clock::now() + 5s); }

  // The client's lines for the calls, joined by "|".
  std::string Ask(const std::string& calls) {
    const std::string command =
        "/usr/bin/python3 " SOURCE_DIR "/grpc_health_client.py " + std::to_string(port) + " " + calls;
    FILE* out = ::popen(command.c_str(), "r");
    EXPECT_NE(out, nullptr);
    std::string text;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, out) != nullptr) text += buffer;
    // A non-zero exit fails the test and prints what the client wrote.
    EXPECT_EQ(::pclose(out), 0) << text;
    // Turns line ends into "|", so an answer of several lines compares as one string.
    for (char& c : text) {
      if (c == '\n') c = '|';
    }
    return text;
  }

  void RunChecks() { runtime::Await(checker->Run(runtime::Background())); }

  static inline fs::path dir;
  runtime::ManualClock clock;
  bool failing = false;
  std::optional<Checker> checker;
  std::unique_ptr<grpc::Service> service;
  std::unique_ptr<grpc::Server> server;
  int port = 0;
};

// The cases share one checker and run in order, so each one builds on the state left by the one
// before.
TEST_F(GRPCServiceTest, CheckAnswersTheLatestServingStatus) {
  const struct {
    const char* name;
    std::function<void()> before;
    const char* answer;
  } cases[] = {
      {"fresh", [] {}, "NOT_SERVING|"},
      {"ok", [&] { RunChecks(); }, "SERVING|"},
      {"failing",
       [&] {
         failing = true;
         RunChecks();
       },
       "NOT_SERVING|"},
      {"too old", [&] { clock.Advance(61s); }, "UNKNOWN|"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.before();
    EXPECT_EQ(Ask("check"), c.answer);
  }
}

TEST_F(GRPCServiceTest, OtherCallsAreUnimplemented) {
  RunChecks();
  // "check-service" sends a non-empty service name, which Check rejects before reading the
  // checker.
  EXPECT_EQ(Ask("check-service list watch"),
            "UNIMPLEMENTED Check method with service parameter not implemented|"
            "UNIMPLEMENTED method List not implemented|"
            "UNIMPLEMENTED method Watch not implemented|");
}

}  // namespace
}  // namespace zendor::kit::health
