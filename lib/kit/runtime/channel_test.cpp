#include "lib/kit/runtime/channel.h"

#include <algorithm>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/kit/runtime/io.h"
#include "lib/kit/runtime/manual_clock.h"
#include "lib/kit/runtime/testing/wait_for.h"

namespace zendor::kit::runtime {
namespace {

using namespace std::chrono_literals;

// Sends that complete without a receiver: as many as the capacity; the next
// one waits until a receive makes room, and values come out in order.
TEST(ChannelTest, CapacityBoundsSendsWithoutReceiver) {
  for (std::size_t capacity : {0u, 1u, 5u}) {
    SCOPED_TRACE(capacity);
    Channel<int> ch(capacity);
    for (int i = 0; i < static_cast<int>(capacity); ++i) {
      EXPECT_FALSE(Await(ch.Send(Background(), i)));
    }
    EXPECT_FALSE(ch.TrySend(-1));
    auto blocked = SpawnFuture(ch.Send(Background(), static_cast<int>(capacity)));
    EXPECT_TRUE(Pending(blocked));
    for (int i = 0; i <= static_cast<int>(capacity); ++i) {
      EXPECT_EQ(Await(ch.Receive(Background())), i);
    }
    EXPECT_FALSE(Ready(blocked));
    EXPECT_EQ(ch.TryReceive(), std::nullopt);
  }
}

TEST(ChannelTest, HandOverWaitsForReceiver) {
  Channel<std::string> ch(0);
  auto receive = SpawnFuture(ch.Receive(Background()));
  EXPECT_TRUE(Pending(receive));
  // A parked receiver makes a try-send succeed even unbuffered; retried, as
  // the receiver's loop may not have parked it yet.
  WaitFor("a try-send to meet the receiver", [&] { return ch.TrySend("hello"); });
  EXPECT_EQ(Ready(receive), "hello");

  auto send = SpawnFuture(ch.Send(Background(), "world"));
  EXPECT_TRUE(Pending(send));
  std::optional<std::string> received;
  WaitFor("a try-receive to meet the sender", [&] {
    received = ch.TryReceive();
    return received.has_value();
  });
  EXPECT_EQ(received, "world");
  EXPECT_FALSE(Ready(send));
}

TEST(ChannelTest, CloseDrainsThenEnds) {
  Channel<int> full(1);
  ASSERT_TRUE(full.TrySend(1));
  auto blocked_send = SpawnFuture(full.Send(Background(), 2));
  EXPECT_TRUE(Pending(blocked_send));
  full.Close();
  full.Close();
  EXPECT_EQ(Ready(blocked_send), ErrChannelClosed);
  EXPECT_EQ(Await(full.Send(Background(), 3)), ErrChannelClosed);
  EXPECT_FALSE(full.TrySend(3));
  EXPECT_EQ(Await(full.Receive(Background())), 1);
  EXPECT_EQ(Await(full.Receive(Background())), std::nullopt);

  Channel<int> empty(0);
  auto blocked_receive = SpawnFuture(empty.Receive(Background()));
  EXPECT_TRUE(Pending(blocked_receive));
  empty.Close();
  EXPECT_EQ(Ready(blocked_receive), std::nullopt);
}

TEST(ChannelTest, ContextEndsBlockedSendAndReceive) {
  Channel<int> ch(0);
  auto [ctx, cancel] = WithCancel(Background());
  auto receive = SpawnFuture(ch.Receive(ctx));
  auto [send_ctx, cancel_send] = WithCancel(Background());
  Channel<int> full(1);
  ASSERT_TRUE(full.TrySend(0));
  auto send = SpawnFuture(full.Send(send_ctx, 1));
  EXPECT_TRUE(Pending(receive));
  EXPECT_TRUE(Pending(send));

  cancel();
  cancel_send();
  EXPECT_EQ(Ready(receive), std::nullopt);
  EXPECT_EQ(Ready(send), Canceled);

  // Neither left anything behind: the value of the cancelled send is not
  // delivered and a later sender is not paired with the gone receiver.
  EXPECT_EQ(full.TryReceive(), 0);
  EXPECT_EQ(full.TryReceive(), std::nullopt);
  EXPECT_FALSE(ch.TrySend(7));
  // An ended context neither sends nor receives.
  EXPECT_EQ(Await(full.Send(ctx, 2)), Canceled);
  ASSERT_TRUE(full.TrySend(3));
  EXPECT_EQ(Await(full.Receive(ctx)), std::nullopt);
}

TEST(ChannelTest, ReceiveWithTimeoutLeavesNoWaiterBehind) {
  ManualClock clock;
  Channel<int> ch(0);
  for (int i = 0; i < 3; ++i) {
    auto [ctx, cancel] = WithTimeout(Background(), clock, 1s);
    auto receive = SpawnFuture(ch.Receive(ctx));
    clock.Advance(1s);
    EXPECT_EQ(Ready(receive), std::nullopt);
    EXPECT_EQ(ctx.Err(), DeadlineExceeded);
  }
  EXPECT_FALSE(ch.TrySend(1));
}

// Many senders and receivers spread over the loops, some of them cancelled
// midway: every value that a send reported as sent is received exactly once.
TEST(ChannelTest, NoValueLostOrDuplicatedUnderConcurrency) {
  for (std::size_t capacity : {0u, 1u, 16u}) {
    SCOPED_TRACE(capacity);
    constexpr int kSenders = 8;
    constexpr int kPerSender = 500;
    Channel<int> ch(capacity);
    auto [stop_some, cancel_some] = WithCancel(Background());
    std::vector<std::future<std::vector<int>>> sent;
    for (int s = 0; s < kSenders; ++s) {
      Context ctx = s % 2 == 0 ? Background() : stop_some;
      sent.push_back(SpawnFuture([](Channel<int> c, Context ctx, int s) -> Task<std::vector<int>> {
        std::vector<int> ok;
        for (int i = 0; i < kPerSender; ++i) {
          int value = s * kPerSender + i;
          Task<errors::Error> send = c.Send(ctx, value);
          errors::Error err = co_await std::move(send);
          if (!err) ok.push_back(value);
        }
        co_return ok;
      }(ch, ctx, s)));
    }
    std::vector<std::future<std::vector<int>>> received;
    for (int r = 0; r < 4; ++r) {
      received.push_back(SpawnFuture([](Channel<int> c) -> Task<std::vector<int>> {
        std::vector<int> got;
        for (;;) {
          Task<std::optional<int>> receive = c.Receive(Background());
          std::optional<int> v = co_await std::move(receive);
          if (!v) break;
          got.push_back(*v);
        }
        co_return got;
      }(ch)));
    }
    cancel_some();
    std::vector<int> all_sent;
    for (auto& f : sent) {
      for (int v : Ready(f)) all_sent.push_back(v);
    }
    ch.Close();
    std::vector<int> all_received;
    for (auto& f : received) {
      std::vector<int> got = Ready(f);
      // One receiver sees each sender's values in the order they were sent.
      std::vector<int> last(kSenders, -1);
      for (int v : got) {
        EXPECT_GT(v, last[v / kPerSender]);
        last[v / kPerSender] = v;
      }
      all_received.insert(all_received.end(), got.begin(), got.end());
    }
    std::sort(all_sent.begin(), all_sent.end());
    std::sort(all_received.begin(), all_received.end());
    EXPECT_EQ(all_received, all_sent);
    EXPECT_GE(all_sent.size(), static_cast<std::size_t>(kSenders / 2 * kPerSender));
  }
}

}  // namespace
}  // namespace zendor::kit::runtime
