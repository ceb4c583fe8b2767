/*
 * Integration tests that run the engine in a private network namespace holding only loopback, once
 * with datagram and once with raw sockets. RunningPinger starts the engine on a background future
 * for one test and stops it by cancelling its context. The tests cover answered and lost probes, a
 * failed send ending a burst, many concurrent probes routed by token alone, and sending after the
 * engine stopped.
 */
#include "sorvic/pinger.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "lib/kit/runtime/io.h"
#include "lib/kit/runtime/testing/wait_for.h"
#include "sorvic/testing/private_network.h"

namespace zendor::sorvic {
namespace {

using namespace std::chrono_literals;
namespace runtime = kit::runtime;
using boost::asio::ip::make_address;

// Enters the namespace before any test creates threads. The reason it failed stays cached for
// PingerTest to skip on.
class PrivateNetwork : public ::testing::Environment {
 public:
  void SetUp() override { EnterPrivateNetwork(); }
};
const auto* const kPrivateNetwork = ::testing::AddGlobalTestEnvironment(new PrivateNetwork);

// A started engine, stopped (and checked to stop) at the end of the test.
class RunningPinger {
 public:
  // When NewPinger fails, only error is set and nothing is started, so Stop has nothing to cancel.
  explicit RunningPinger(bool raw) {
    Config config = DefaultConfig();
    config.RawSocket = raw;
    auto pinger = NewPinger(config);
    if (!pinger) {
      error = pinger.error();
      return;
    }
    engine = *pinger;
    auto [ctx, cancel] = runtime::WithCancel(runtime::Background());
    cancel_ = cancel;
    started_ = runtime::SpawnFuture(engine->Start(ctx));
  }
  ~RunningPinger() { Stop(); }

  bool Stop() {
    if (!cancel_) return true;
    cancel_();
    // Tells whether Start returned within 5 s of its context ending.
    return started_.wait_for(5s) == std::future_status::ready;
  }

  std::shared_ptr<Pinger> engine;
  kit::errors::Error error;

 private:
  runtime::CancelFunc cancel_;
  std::future<void> started_;
};

class PingerTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (const std::string& why = EnterPrivateNetwork(); !why.empty()) GTEST_SKIP() << why;
    // The parameter picks raw (true) or datagram (false) sockets for this test's engine.
    pinger_.emplace(GetParam());
    ASSERT_FALSE(pinger_->error) << pinger_->error;
  }

  kit::errors::Result<Result> Ping(const char* address, int count, std::chrono::nanoseconds delay,
                                   std::chrono::nanoseconds timeout) {
    return runtime::Await(
        pinger_->engine->Ping(runtime::Background(), make_address(address), count, delay, timeout));
  }

  std::optional<RunningPinger> pinger_;
};

// The parameter value false is reported as Datagram and true as Raw.
INSTANTIATE_TEST_SUITE_P(Sockets, PingerTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Raw" : "Datagram"; });

TEST_P(PingerTest, LoopbackAnswersEveryProbe) {
  for (const char* address : {"127.0.0.1", "::1"}) {
    SCOPED_TRACE(address);
    auto result = Ping(address, 3, 1ms, 5s);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->Sent, 3);
    EXPECT_EQ(result->Lost, 0);
    ASSERT_EQ(result->RTT.size(), 3u);
    for (auto rtt : result->RTT) EXPECT_GE(rtt, 0ns);
  }
  // A count of zero returns at once without sending, so the hour-long delay and timeout are never
  // reached.
  auto none = Ping("127.0.0.1", 0, 1h, 1h);
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(none->Sent, 0);
  EXPECT_EQ(none->Lost, 0);
  EXPECT_TRUE(none->RTT.empty());
}

// With echo ignored the host never replies; a raw socket still reads the
// requests it loops back, which must not pass for answers.
TEST_P(PingerTest, SilentHostLosesEveryProbeAfterItsTimeout) {
  ASSERT_EQ(WriteSysctl("net/ipv4/icmp_echo_ignore_all", "1"), "");
  ASSERT_EQ(WriteSysctl("net/ipv6/icmp/echo_ignore_all", "1"), "");
  for (const char* address : {"127.0.0.1", "::1"}) {
    SCOPED_TRACE(address);
    auto begin = std::chrono::steady_clock::now();
    auto result = Ping(address, 2, 10ms, 50ms);
    auto took = std::chrono::steady_clock::now() - begin;
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->Sent, 2);
    EXPECT_EQ(result->Lost, 2);
    EXPECT_TRUE(result->RTT.empty());
    // Each probe waits its full 50 ms timeout and then the 10 ms delay, so two probes take at
    // least 120 ms.
    EXPECT_GE(took, 2 * (50ms + 10ms));
  }
  EXPECT_EQ(WriteSysctl("net/ipv4/icmp_echo_ignore_all", "0"), "");
  EXPECT_EQ(WriteSysctl("net/ipv6/icmp/echo_ignore_all", "0"), "");
  auto answered = Ping("127.0.0.1", 1, 0ns, 5s);
  ASSERT_TRUE(answered) << answered.error();
  // This probe carries a fresh token, so nothing read for the earlier probes can be taken as its
  // answer.
  EXPECT_EQ(answered->Lost, 0) << "a reply after its probe's timeout must not answer a later probe";
}

TEST_P(PingerTest, UnroutableAddressEndsTheBurst) {
  // With only loopback in the namespace these addresses have no route, so the first send fails and
  // ends the burst long before the hour-long delay.
  for (const char* address : {"192.0.2.1", "2001:db8::1"}) {
    SCOPED_TRACE(address);
    auto result = Ping(address, 3, 1h, 1h);
    ASSERT_FALSE(result);
    // rfind at position 0 checks the error message's prefix.
    EXPECT_EQ(result.error().Message().rfind("packet transmit: ", 0), 0u) << result.error();
  }
}

// Thirty-one loopback targets times three rounds gives 93 probes in flight at once, all with the
// same identifier and sequence, so only the token can tell their replies apart.
TEST_P(PingerTest, ConcurrentProbesGetTheirOwnReplies) {
  std::vector<std::string> targets = {"::1"};
  for (int i = 1; i <= 30; ++i) targets.push_back("127.0.0." + std::to_string(i));
  std::vector<std::future<kit::errors::Result<Reply>>> replies;
  for (int round = 0; round < 3; ++round) {
    for (const std::string& target : targets) {
      replies.push_back(runtime::SpawnFuture(pinger_->engine->Probe(
          runtime::Background(), make_address(target), Echo{.ID = 1, .Seq = 1, .Data = {}}, 5s)));
    }
  }
  for (std::size_t i = 0; i < replies.size(); ++i) {
    auto reply = runtime::Ready(replies[i], "a probe reply");
    // Probes were pushed round by round, so probe i went to target i modulo 31.
    const std::string& target = targets[i % targets.size()];
    ASSERT_TRUE(reply) << target << ": " << reply.error();
    EXPECT_EQ(reply->Addr, make_address(target));
    // The 16 bytes are the token that Probe put in place of the empty data.
    EXPECT_EQ(reply->Echo.Data.size(), 16u);
  }
}

TEST_P(PingerTest, StoppedEngineRefusesToSend) {
  // Stopping closes both sockets, so the next send fails on the closed-socket check without
  // reaching the descriptor.
  ASSERT_TRUE(pinger_->Stop()) << "the receive tasks did not end";
  auto result = Ping("127.0.0.1", 1, 0ns, 5s);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().Message(), "packet transmit: use of closed network connection");
}

}  // namespace
}  // namespace zendor::sorvic
