#include "cmd/debug_listener.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/kit/runtime/descriptor_room.h"
#include "lib/kit/runtime/io.h"
#include "lib/kit/runtime/manual_clock.h"
#include "lib/kit/runtime/testing/wait_for.h"
#include "lib/kit/testing/descriptor_limit.h"
#include "socket/listener.h"
#include "socket/testing/raw_client.h"
#include "sorvic/testing/private_network.h"

namespace zendor::cmd {
namespace {

namespace runtime = kit::runtime;
using socket::testing::RawClient;

class PrivateNetwork : public ::testing::Environment {
 public:
  void SetUp() override { sorvic::EnterPrivateNetwork(); }
};
const auto* const kPrivateNetwork = ::testing::AddGlobalTestEnvironment(new PrivateNetwork);

constexpr int kPort = kDebugListenerPort;
constexpr std::string_view kVars = "GET /debug/vars HTTP/1.1\r\nHost: a\r\n\r\n";

bool Answers() {
  RawClient client;
  return client.ConnectToLoopback(kPort) &&
         client.Send("GET /debug/vars HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n") &&
         client.Read().starts_with("HTTP/1.1 200 OK\r\n");
}

// The sockets the process holds open.
std::size_t OpenSockets() {
  std::size_t sockets = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (std::filesystem::read_symlink(entry.path(), ec).string().starts_with("socket:")) ++sockets;
  }
  return sockets;
}

// Each test has a listener of its own in a network namespace of its own,
// where nothing else holds the fixed port.
class DebugListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string& why = sorvic::EnterPrivateNetwork(); !why.empty()) GTEST_SKIP() << why;
  }

  void TearDown() override {
    if (!cancel_) return;
    cancel_();
    runtime::WaitFor("the port to be given up",
                     [] { return !RawClient().ConnectToLoopback(kPort); });
  }

  void Start(const runtime::Clock& clock = runtime::RealClock()) {
    runtime::Runtime::Process().Start();
    auto [ctx, cancel] = runtime::WithCancel(runtime::Background());
    cancel_ = cancel;
    StartDebugListener(ctx, clock);
    runtime::WaitFor("the listener to answer", Answers);
  }

  runtime::CancelFunc cancel_;
};

TEST_F(DebugListenerTest, RunningOutOfDescriptorsDelaysAcceptingButDoesNotEndIt) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the sanitizers' own checks need descriptors: without any they report "
                  "valid objects as invalid";
#endif
  Start();
  // The client's socket exists before the limit: only the accept lacks one.
  RawClient client;
  kit::testing::NoSpareDescriptors no_spare;
  ASSERT_TRUE(no_spare.Holds());
  ASSERT_TRUE(client.ConnectToLoopback(kPort));
  // Long enough for the accept to have failed and backed off a few times.
  EXPECT_TRUE(client.Silent());
  no_spare.Restore();

  ASSERT_TRUE(client.Send(kVars));
  std::string answer = client.Read(false);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
}

TEST_F(DebugListenerTest, PastTheReservedDescriptorsClientsWaitInTheBacklog) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the sanitizers' own checks need descriptors: without any they report "
                  "valid objects as invalid";
#endif
  Start();
  // The listening socket alone: a connection of the probe or of an earlier
  // test would free a place when it closes.
  runtime::WaitFor("earlier connections to close", [] { return OpenSockets() == 1; });
  constexpr std::size_t kRoom = 3;
  // The clients' sockets exist before the limit: only the accepts take from it.
  std::vector<std::unique_ptr<RawClient>> clients;
  for (std::size_t i = 0; i < kRoom + 2; ++i) clients.push_back(std::make_unique<RawClient>());
  // The fewest spare descriptors that leave room for kRoom clients beside
  // the reserve.
  std::optional<kit::testing::SpareDescriptors> few;
  for (std::size_t spare = kRoom; kit::runtime::ClientRoom() != kRoom; ++spare) {
    few.reset();
    few.emplace(spare);
    ASSERT_TRUE(few->Holds());
    ASSERT_LE(kit::runtime::ClientRoom(), kRoom);
  }
  for (std::size_t i = 0; i < clients.size(); ++i) {
    ASSERT_TRUE(clients[i]->ConnectToLoopback(kPort)) << i;
    ASSERT_TRUE(clients[i]->Send(kVars)) << i;
  }
  for (std::size_t i = 0; i < kRoom; ++i) {
    std::string answer = clients[i]->Read(false);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << i << ": " << answer;
  }
  // Neither answered nor refused: the listener has not taken them in.
  EXPECT_TRUE(clients[kRoom]->Silent());
  EXPECT_TRUE(clients[kRoom + 1]->Silent());

  // The client keeps its socket, which would otherwise free a second one.
  clients.front()->EndWriting();
  std::string answer = clients[kRoom]->Read(false);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
  EXPECT_TRUE(clients[kRoom + 1]->Silent());
}

TEST_F(DebugListenerTest, ConnectionsBeyondTheCapAreAnswered503) {
  Start();
  std::vector<std::unique_ptr<RawClient>> held;
  for (std::size_t i = 0; i < socket::Listener::kMaxSessions; ++i) {
    held.push_back(std::make_unique<RawClient>());
    ASSERT_TRUE(held.back()->ConnectToLoopback(kPort)) << i;
    // Answered and kept alive: the listener holds this connection now.
    ASSERT_TRUE(held.back()->Send(kVars)) << i;
    ASSERT_TRUE(held.back()->Read(false).starts_with("HTTP/1.1 200 OK\r\n")) << i;
  }
  RawClient refused;
  ASSERT_TRUE(refused.ConnectToLoopback(kPort));
  refused.Send(kVars);
  std::string answer = refused.Read();
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 503 Service Unavailable\r\n")) << answer;

  held.pop_back();
  runtime::WaitFor("a freed place to be taken", Answers);
}

TEST_F(DebugListenerTest, AConnectionWithoutAWholeRequestIsClosedAtTheReadDeadline) {
  // Never destroyed: the listener's stop ends after the test.
  static runtime::ManualClock& clock = *new runtime::ManualClock;
  Start(clock);
  for (const std::string_view sent : {"", "GET /debug/vars HTTP/1.1\r\nHo"}) {
    RawClient client;
    ASSERT_TRUE(client.ConnectToLoopback(kPort));
    ASSERT_TRUE(client.Send(sent)) << sent;
    clock.BlockUntilPending(1);
    clock.Advance(socket::Listener::kReadTimeout);
    EXPECT_EQ(client.Read(), "") << sent;
  }
}

}  // namespace
}  // namespace zendor::cmd
