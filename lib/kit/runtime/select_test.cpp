#include "lib/kit/runtime/select.h"

#include <algorithm>
#include <future>
#include <numeric>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "lib/kit/errors/error.h"
#include "lib/kit/runtime/channel.h"
#include "lib/kit/runtime/io.h"
#include "lib/kit/runtime/manual_clock.h"
#include "lib/kit/runtime/testing/wait_for.h"

namespace zendor::kit::runtime {
namespace {

using namespace std::chrono_literals;

// What a select of a receive from a, a receive from b, ctx and a timer gave.
struct Fired {
  std::size_t index = 99;
  std::optional<int> a, b;
};
constexpr std::size_t kA = 0, kB = 1, kDone = 2, kTimer = 3;

Task<Fired> ReceiveEither(Channel<int> a, Channel<int> b, Context ctx, const Clock& clock,
                          Clock::Duration timeout) {
  Fired fired;
  Select select;
  select.Receive(a, fired.a);
  select.Receive(b, fired.b);
  select.Done(ctx);
  select.Until(clock, clock.Now() + timeout);
  auto wait = select.Wait();
  fired.index = co_await std::move(wait);
  co_return fired;
}

// Cases that need no waiting fire at once; the others are left as they were.
TEST(SelectTest, ReadyCaseFiresAtOnce) {
  ManualClock clock;
  Channel<int> a(1), b(1);
  std::size_t picked[2] = {0, 0};
  for (int round = 0; round < 40; ++round) {
    ASSERT_TRUE(a.TrySend(1));
    ASSERT_TRUE(b.TrySend(2));
    Fired fired = Await(ReceiveEither(a, b, Background(), clock, 1h));
    ASSERT_LT(fired.index, 2u);
    ++picked[fired.index];
    // The other channel keeps its value.
    if (fired.index == kA) {
      EXPECT_EQ(fired.a, 1);
      EXPECT_EQ(a.TryReceive(), std::nullopt);
      EXPECT_EQ(b.TryReceive(), 2);
    } else {
      EXPECT_EQ(fired.b, 2);
      EXPECT_EQ(b.TryReceive(), std::nullopt);
      EXPECT_EQ(a.TryReceive(), 1);
    }
  }
  EXPECT_GT(picked[kA], 0u) << "the pick among ready cases is random";
  EXPECT_GT(picked[kB], 0u) << "the pick among ready cases is random";

  // An ended context fires before a ready channel; a sender parked with its
  // value stays parked for the next receiver.
  Channel<int> handover(0);
  auto send = SpawnFuture(handover.Send(Background(), 5));
  ASSERT_TRUE(Pending(send));
  auto [ended, cancel] = WithCancel(Background());
  cancel();
  EXPECT_EQ(Await(ReceiveEither(handover, b, ended, clock, 1h)).index, kDone);
  EXPECT_TRUE(Pending(send));
  EXPECT_EQ(Await(handover.Receive(Background())), 5);
  EXPECT_FALSE(Ready(send));

  // A closed channel fires with nothing; a due deadline fires without the clock moving.
  Channel<int> closed(0);
  closed.Close();
  Fired on_closed = Await(ReceiveEither(a, closed, Background(), clock, 1h));
  EXPECT_EQ(on_closed.index, kB);
  EXPECT_EQ(on_closed.b, std::nullopt);
  EXPECT_EQ(Await(ReceiveEither(a, b, Background(), clock, 0s)).index, kTimer);
  EXPECT_EQ(clock.PendingTimers(), 0u);
}

// A parked select fires once, from whichever case comes first; the cases that
// lose take nothing and leave nothing behind.
TEST(SelectTest, ParkedSelectFiresOnceAndLosersLeaveNoTrace) {
  ManualClock clock;
  Channel<int> a(0), b(0);

  auto [losing_ctx, cancel_late] = WithCancel(Background());
  auto on_timer = SpawnFuture(ReceiveEither(a, b, losing_ctx, clock, 1s));
  clock.BlockUntilPending(1);
  clock.Advance(1s);
  EXPECT_EQ(Ready(on_timer).index, kTimer);
  cancel_late();
  EXPECT_FALSE(a.TrySend(1)) << "a receive that lost is still parked";
  EXPECT_FALSE(b.TrySend(1)) << "a receive that lost is still parked";

  auto [ctx, cancel] = WithCancel(Background());
  auto on_done = SpawnFuture(ReceiveEither(a, b, ctx, clock, 1h));
  clock.BlockUntilPending(1);
  cancel();
  EXPECT_EQ(Ready(on_done).index, kDone);
  EXPECT_EQ(clock.PendingTimers(), 0u) << "the losing timer is stopped";
  EXPECT_FALSE(a.TrySend(1));

  auto on_value = SpawnFuture(ReceiveEither(a, b, Background(), clock, 1h));
  clock.BlockUntilPending(1);
  EXPECT_TRUE(a.TrySend(3));
  Fired got = Ready(on_value);
  EXPECT_EQ(got.index, kA);
  EXPECT_EQ(got.a, 3);
  EXPECT_EQ(clock.PendingTimers(), 0u);
  EXPECT_FALSE(b.TrySend(1));

  auto on_close = SpawnFuture(ReceiveEither(a, b, Background(), clock, 1h));
  clock.BlockUntilPending(1);
  b.Close();
  got = Ready(on_close);
  EXPECT_EQ(got.index, kB);
  EXPECT_EQ(got.b, std::nullopt);

  // After all that, a's next value goes to its next receiver.
  auto send = SpawnFuture(a.Send(Background(), 9));
  EXPECT_TRUE(Pending(send));
  EXPECT_EQ(Await(a.Receive(Background())), 9);
  EXPECT_FALSE(Ready(send));
}

TEST(SelectTest, SendCaseDeliversExactlyOnce) {
  ManualClock clock;
  const auto send_either = [](Channel<int> a, Channel<int> b, const Clock& clock,
                              errors::Error* closed) -> Task<std::size_t> {
    Select select;
    select.Send(a, 1, closed);
    select.Send(b, 2, closed);
    select.Until(clock, clock.Now() + 1s);
    auto wait = select.Wait();
    co_return co_await std::move(wait);
  };

  // Both receivers wait: one of them gets its value, the other nothing.
  Channel<int> a(0), b(0);
  auto receive_a = SpawnFuture(a.Receive(Background()));
  auto receive_b = SpawnFuture(b.Receive(Background()));
  ASSERT_TRUE(Pending(receive_a));
  ASSERT_TRUE(Pending(receive_b));
  const std::size_t sent = Await(send_either(a, b, clock, nullptr));
  ASSERT_LT(sent, 2u);
  auto& delivered = sent == 0 ? receive_a : receive_b;
  auto& passed_over = sent == 0 ? receive_b : receive_a;
  EXPECT_EQ(Ready(delivered), sent == 0 ? 1 : 2);
  EXPECT_TRUE(Pending(passed_over));
  (sent == 0 ? b : a).Close();
  EXPECT_EQ(Ready(passed_over), std::nullopt);

  // A parked send is taken by a later receive, or sends nothing when it loses.
  Channel<int> c(0), d(0);
  auto parked = SpawnFuture(send_either(c, d, clock, nullptr));
  clock.BlockUntilPending(1);
  EXPECT_EQ(Await(d.Receive(Background())), 2);
  EXPECT_EQ(Ready(parked), 1u);
  EXPECT_EQ(c.TryReceive(), std::nullopt);
  auto losing = SpawnFuture(send_either(c, d, clock, nullptr));
  clock.BlockUntilPending(1);
  clock.Advance(1s);
  EXPECT_EQ(Ready(losing), 2u);
  EXPECT_EQ(c.TryReceive(), std::nullopt);
  EXPECT_EQ(d.TryReceive(), std::nullopt);

  // A closed channel fires its send case with the error.
  errors::Error closed;
  auto on_close = SpawnFuture(send_either(c, d, clock, &closed));
  clock.BlockUntilPending(1);
  c.Close();
  EXPECT_EQ(Ready(on_close), 0u);
  EXPECT_EQ(closed, ErrChannelClosed);
}

// Producers feed channels that one consumer drains through a select raced
// with a 1 ms timer: every value arrives exactly once.
TEST(SelectTest, ProducersRacedWithATimerLoseNothing) {
  struct Case {
    int producers;
    int per_producer;
    std::size_t channels;
    int pace_every;  // a producer pauses 1 ms after so many values; 0: never
  };
  for (const Case& c : {Case{4, 250, 2, 25}, Case{8, 250, 2, 25}, Case{64, 100, 2, 25},
                        Case{8, 16000, 1, 0}}) {
    SCOPED_TRACE(::testing::Message() << c.producers << " x " << c.per_producer << " into "
                                    << c.channels);
    auto [ctx, cancel] = WithTimeout(Background(), RealClock(), kTestWait);
    std::vector<Channel<int>> channels;
    for (std::size_t i = 0; i < c.channels; ++i) channels.emplace_back(100);
    std::vector<std::future<errors::Error>> producers;
    for (int p = 0; p < c.producers; ++p) {
      producers.push_back(SpawnFuture([](std::vector<Channel<int>> channels, Context ctx, Case c,
                                         int p) -> Task<errors::Error> {
        for (int i = 0; i < c.per_producer; ++i) {
          auto send = channels[i % channels.size()].Send(ctx, p * c.per_producer + i);
          errors::Error err = co_await std::move(send);
          if (err) co_return err;
          if (c.pace_every == 0 || i % c.pace_every != 0) continue;
          auto pause = RealClock().Sleep(ctx, 1ms);
          co_await std::move(pause);
        }
        co_return errors::Error();
      }(channels, ctx, c, p)));
    }
    const std::size_t total = static_cast<std::size_t>(c.producers * c.per_producer);
    auto consumer = SpawnFuture([](std::vector<Channel<int>> channels, Context ctx,
                                   std::size_t total) -> Task<std::vector<int>> {
      std::vector<int> got;
      while (got.size() < total) {
        std::vector<std::optional<int>> values(channels.size());
        Select select;
        for (std::size_t i = 0; i < channels.size(); ++i) select.Receive(channels[i], values[i]);
        select.Until(RealClock(), RealClock().Now() + 1ms);
        const std::size_t done = select.Done(ctx);
        auto wait = select.Wait();
        const std::size_t fired = co_await std::move(wait);
        if (fired == done) break;
        if (fired < channels.size()) got.push_back(*values[fired]);
      }
      co_return got;
    }(channels, ctx, total));

    std::vector<int> got = Ready(consumer, "the consumer to receive every value");
    for (auto& p : producers) EXPECT_FALSE(Ready(p));
    EXPECT_FALSE(ctx.Err()) << "the consumer ran out of time";
    std::sort(got.begin(), got.end());
    std::vector<int> want(total);
    std::iota(want.begin(), want.end(), 0);
    EXPECT_EQ(got, want);
    for (auto& ch : channels) EXPECT_EQ(ch.TryReceive(), std::nullopt);
  }
}

}  // namespace
}  // namespace zendor::kit::runtime
