/*
 * Tests QueryBackoff's intervals and time budget with fixed random draws. It also tests
 * RetryQuery's attempt counting, last-error result, time budget and stop handling on a manual
 * clock. FakeBackend records the clock time of each attempt and fails a set number of times.
 * Elapse advances the clock by each expected wait once a sleep is pending, so the recorded offsets
 * reveal the exact waits.
 */
#include "config/bundle/device_profile_query.h"

#include <atomic>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "lib/kit/runtime/manual_clock.h"
#include "lib/kit/runtime/task.h"
#include "lib/kit/runtime/testing/wait_for.h"

namespace zendor::config {
namespace {

using namespace std::chrono_literals;
using std::chrono::duration_cast;
using std::chrono::nanoseconds;
namespace runtime = kit::runtime;

// Draws that are always the same fraction of the interval.
QueryBackoff::Random Fixed(double r) {
  // The tests show the wait is the interval times 0.5 plus the draw: for the first 500 ms
  // interval, 0 gives 250 ms and 0.5 gives 500 ms.
  return [r] { return r; };
}

TEST(QueryBackoffTest, IntervalsGrowByHalfUpToOneMinute) {
  QueryBackoff backoff(Fixed(0.5));
  // Each interval is 1.5 times the last: 500, 750, 1125, 1687.5 and 2531.25 ms.
  const std::vector<nanoseconds> first = {500ms, 750ms, 1125ms, 1687500us, 2531250us};
  for (nanoseconds want : first) EXPECT_EQ(backoff.Next(0s), want);
  // Twenty more steps take the interval well past the 60 s cap.
  for (int i = 0; i < 20; ++i) backoff.Next(0s);
  EXPECT_EQ(backoff.Next(0s), 60s);
}

TEST(QueryBackoffTest, WaitsStayWithinHalfAndOneAndAHalfIntervals) {
  // The first interval is 500 ms, the last 60 s.
  QueryBackoff lowest(Fixed(0));
  QueryBackoff highest(Fixed(0.999999));
  EXPECT_EQ(lowest.Next(0s), 250ms);
  const nanoseconds high = *highest.Next(0s);
  EXPECT_GT(high, 749ms);
  EXPECT_LT(high, 750ms);
  for (int i = 0; i < 20; ++i) {
    lowest.Next(0s);
    highest.Next(0s);
  }
  // At the cap, waits range from 30 s to just under 90 s.
  EXPECT_EQ(lowest.Next(0s), 30s);
  const nanoseconds capped = *highest.Next(0s);
  EXPECT_GT(capped, 89990ms);
  EXPECT_LT(capped, 90s);
}

TEST(QueryBackoffTest, NoAttemptStartsAfterFifteenMinutes) {
  QueryBackoff backoff(Fixed(0.5));
  // A wait ending exactly at 15 min is allowed; the next, 15 min - 749 ms + 750 ms, would end 1 ms
  // late and is refused.
  EXPECT_EQ(backoff.Next(15min - 500ms), 500ms);
  EXPECT_EQ(backoff.Next(15min - 749ms), std::nullopt);
}

// An attempt that fails until it has been made `failures` times, noting the
// clock's time of each.
class FakeBackend {
 public:
  FakeBackend(const runtime::Clock& clock, int failures) : clock_(clock), failures_(failures) {}

  QueryAttempt Attempt() {
    return [this](runtime::Context) -> runtime::Task<kit::errors::Result<DeviceProfileConfig>> {
      std::lock_guard lock(mu_);
      times_.push_back(clock_.Now());
      // Attempt n succeeds once n exceeds failures; earlier ones fail with "attempt n".
      if (static_cast<int>(times_.size()) > failures_) co_return DeviceProfileConfig{"v2", {}};
      co_return tl::unexpected(kit::errors::Errorf("attempt {}", times_.size()));
    };
  }

  // Times of the attempts, from the first.
  std::vector<nanoseconds> Offsets() {
    std::lock_guard lock(mu_);
    std::vector<nanoseconds> offsets;
    // Offsets from the first attempt are running sums of the waits.
    for (auto t : times_) offsets.push_back(t - times_.front());
    return offsets;
  }

 private:
  const runtime::Clock& clock_;
  const int failures_;
  std::mutex mu_;
  std::vector<runtime::Clock::TimePoint> times_;
};

class RetryQueryTest : public testing::Test {
 protected:
  std::future<kit::errors::Result<DeviceProfileConfig>> Start(runtime::Context ctx, int retries,
                                                              FakeBackend& backend) {
    return runtime::SpawnFuture(
        RetryQuery(std::move(ctx), clock_, retries, QueryBackoff(Fixed(0.5)), backend.Attempt()));
  }

  // Lets each wait run out, exactly, once it has begun.
  void Elapse(const std::vector<nanoseconds>& waits) {
    for (nanoseconds wait : waits) {
      // Advancing before the sleep is registered would be lost, so each step waits for a pending
      // sleep.
      clock_.BlockUntilPending(1);
      clock_.Advance(wait);
    }
  }

  runtime::ManualClock clock_;
};

TEST_F(RetryQueryTest, RetriesBoundTheAttemptsAndTheLastErrorIsGiven) {
  FakeBackend backend(clock_, 100);
  auto result = Start(runtime::Background(), 4, backend);
  // Four waits for five attempts, giving offsets of 0, 500, 1250, 2375 and 4062.5 ms.
  Elapse({500ms, 750ms, 1125ms, 1687500us});
  auto answer = runtime::Ready(result, "the fifth attempt's failure");
  ASSERT_FALSE(answer);
  // retries 4 means five attempts, and the fifth attempt's error is given.
  EXPECT_EQ(answer.error().Message(), "attempt 5");
  EXPECT_EQ(backend.Offsets(), (std::vector<nanoseconds>{0s, 500ms, 1250ms, 2375ms, 4062500us}));
}

TEST_F(RetryQueryTest, FirstSuccessEndsTheAttempts) {
  FakeBackend backend(clock_, 2);
  auto result = Start(runtime::Background(), 4, backend);
  Elapse({500ms, 750ms});
  auto answer = runtime::Ready(result, "the third attempt's answer");
  ASSERT_TRUE(answer) << answer.error().Message();
  EXPECT_EQ(answer->Version, "v2");
  // With two failures, the third attempt succeeds after two waits.
  EXPECT_EQ(backend.Offsets().size(), 3u);
}

TEST_F(RetryQueryTest, WithoutARetryLimitAttemptsEndAfterFifteenMinutes) {
  FakeBackend backend(clock_, 1000);
  auto result = Start(runtime::Background(), 0, backend);
  // Twelve growing waits take 1.5^12 - 1 s; then waits of a minute until the
  // next would end past 15 minutes.
  std::vector<nanoseconds> waits;
  nanoseconds interval = 500ms;
  for (int i = 0; i < 12; ++i, interval = duration_cast<nanoseconds>(interval * 1.5)) {
    waits.push_back(interval);
  }
  // The growing waits total 128.75 s, and the next interval would exceed 60 s, so one-minute waits
  // follow. Twelve of them reach about 14.1 min, and a thirteenth would pass 15 min, giving 1 + 12
  // + 12 = 25 attempts.
  for (int i = 0; i < 12; ++i) waits.push_back(60s);
  Elapse(waits);
  auto answer = runtime::Ready(result, "the attempts to give up");
  ASSERT_FALSE(answer);
  const auto offsets = backend.Offsets();
  ASSERT_EQ(offsets.size(), 25u);
  EXPECT_LT(offsets.back(), 15min);
  EXPECT_GT(offsets.back() + 60s, 15min);
}

TEST_F(RetryQueryTest, AStopDuringAWaitEndsItAtOnce) {
  FakeBackend backend(clock_, 100);
  auto [ctx, cancel] = runtime::WithCancel(runtime::Background());
  auto result = Start(ctx, 4, backend);
  // The first attempt has failed and its sleep is pending when the stop comes.
  clock_.BlockUntilPending(1);
  cancel();
  auto answer = runtime::Ready(result, "the query to end with the stop");
  ASSERT_FALSE(answer);
  // The first attempt's error is given, and no second attempt runs.
  EXPECT_EQ(answer.error().Message(), "attempt 1");
  EXPECT_EQ(backend.Offsets().size(), 1u);
}

}  // namespace
}  // namespace zendor::config
