/*
 * Tests the pinger without an engine, where every ping fails with the saved reason, and with a
 * real engine inside a private network, pinging both loopback addresses and a name that cannot
 * resolve. The running tests start the engine's receive side in SetUp, then cancel it in TearDown
 * and wait for it to end.
 */
#include "probe/pinger.h"

#include <gtest/gtest.h>

#include "lib/kit/runtime/io.h"
#include "lib/kit/runtime/testing/wait_for.h"
#include "sorvic/pinger.h"
#include "sorvic/testing/private_network.h"

namespace zendor::probe {
namespace {

using namespace std::chrono_literals;
namespace errors = kit::errors;
namespace runtime = kit::runtime;

class PrivateNetwork : public ::testing::Environment {
 public:
  void SetUp() override { sorvic::EnterPrivateNetwork(); }
};
// Registered globally so that the private network is entered once, before any test runs.
const auto* const kPrivateNetwork = ::testing::AddGlobalTestEnvironment(new PrivateNetwork);

TEST(PingerTest, WithoutEngineEveryPingFails) {
  const errors::Error cause = errors::New("IPv4 socket: denied");
  Pinger pinger{kit::runtime::Runtime::Process().Blocking(), tl::unexpected(cause)};
  runtime::Await(pinger.Start(runtime::Background()));
  auto stats = runtime::Await(pinger.Ping(runtime::Background(), "127.0.0.1", 5, 1ms, 1ms));
  ASSERT_FALSE(stats);
  EXPECT_EQ(stats.error().Message(), "pinger unavailable: IPv4 socket: denied");
  EXPECT_TRUE(errors::Is(stats.error(), cause));
}

class RunningPingerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Where the private network cannot be entered, the running tests are skipped with the reason
    // rather than failed.
    if (const std::string& why = sorvic::EnterPrivateNetwork(); !why.empty()) GTEST_SKIP() << why;
    auto engine = sorvic::NewPinger(sorvic::DefaultConfig());
    ASSERT_TRUE(engine) << engine.error();
    pinger_.emplace(runtime::Runtime::Process().Blocking(), engine);
    auto [ctx, cancel] = runtime::WithCancel(runtime::Background());
    cancel_ = cancel;
    started_ = runtime::SpawnFuture(pinger_->Start(ctx));
  }
  void TearDown() override {
    if (!cancel_) return;
    cancel_();
    // After cancelling, Start must return within five seconds; otherwise the receive side did not
    // stop.
    EXPECT_EQ(started_.wait_for(5s), std::future_status::ready);
  }

  std::optional<Pinger> pinger_;
  runtime::CancelFunc cancel_;
  std::future<void> started_;
};

TEST_F(RunningPingerTest, BurstBecomesStatistics) {
  for (const char* host : {"127.0.0.1", "::1"}) {
    SCOPED_TRACE(host);
    // Three echoes 1 ms apart, each allowed 5 s, so all three are expected back.
    auto stats = runtime::Await(pinger_->Ping(runtime::Background(), host, 3, 1ms, 5s));
    ASSERT_TRUE(stats) << stats.error();
    EXPECT_EQ(stats->PacketsSent, 3);
    EXPECT_EQ(stats->PacketsRecv, 3);
    EXPECT_EQ(stats->PacketLoss, 0.0);
    EXPECT_EQ(stats->IPAddr, boost::asio::ip::make_address(host));
    EXPECT_EQ(stats->Addr, host);
    ASSERT_EQ(stats->Rtts.size(), 3u);
    EXPECT_LE(stats->MinRtt, stats->AvgRtt);
    EXPECT_LE(stats->AvgRtt, stats->MaxRtt);
  }
}

TEST_F(RunningPingerTest, UnresolvableHostFails) {
  auto stats =
      runtime::Await(pinger_->Ping(runtime::Background(), "no-such-host.invalid", 1, 1ms, 1s));
  ASSERT_FALSE(stats);
  // rfind from position 0 returns 0 only when the message starts with this prefix.
  EXPECT_EQ(
      stats.error().Message().rfind("host resolution failed: lookup no-such-host.invalid: ", 0), 0u)
      << stats.error();
}

}  // namespace
}  // namespace zendor::probe
