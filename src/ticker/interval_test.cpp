/*
 * Tests the interval factory with a scripted randomizer and a manual clock pinned to a cycle
 * start, so each draw's planned first run lands at a known second of the period. It also checks
 * that the wanted flag and the delay switch bypass the randomizer, and that the default randomizer
 * stays in range.
 */
#include "ticker/interval.h"

#include <vector>

#include <gtest/gtest.h>

#include "lib/kit/runtime/manual_clock.h"
#include "ticker/delay.h"

namespace zendor::ticker {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

// Answers its draws in order and records what it was asked.
class StubRandomizer : public Randomizer {
 public:
  explicit StubRandomizer(std::vector<nanoseconds> draws) : draws_(std::move(draws)) {}

  std::int64_t Int63n(std::int64_t n) override {
    asked.push_back(n);
    // at throws once more draws are asked for than were scripted, so a case that draws too often
    // fails instead of reusing a value.
    return draws_.at(asked.size() - 1).count();
  }

  std::vector<std::int64_t> asked;

 private:
  std::vector<nanoseconds> draws_;
};

// A multiple of 60 and 90 seconds since the Unix epoch.
const kit::runtime::Clock::TimePoint kCycleStart{std::chrono::seconds{1'576'800'000}};

TEST(IntervalFactoryTest, DrawsKeepFirstRunsAwayFromPeriodBoundaries) {
  const struct {
    const char* name;
    nanoseconds period;
    nanoseconds now;  // after kCycleStart
    std::vector<nanoseconds> draws;
    std::size_t want_draws;
    nanoseconds want_delay;
  } cases[] = {
      {"short period takes any draw", 30s, 0s, {1s}, 1, 1s},
      {"10 past the minute is near", 60s, 0s, {10s, 30s}, 2, 30s},
      {"50 past the minute is near", 60s, 0s, {50s, 30s}, 2, 30s},
      {"14.999 s counts as 14", 60s, 0s, {14'999ms, 15s}, 2, 15s},
      {"45 past the minute is kept", 60s, 0s, {45s}, 1, 45s},
      {"cycle counts from the epoch", 90s, 120s, {10s}, 1, 10s},
      {"end of a 90 s cycle is near", 90s, 0s, {76s, 75s}, 2, 75s},
      {"tenth near draw is kept",
       60s,
       0s,
       {1s, 2s, 3s, 4s, 5s, 6s, 7s, 8s, 9s, 10s},
       10,
       10s},
  };
  // Worked example: for a 60 s period the clearance is 15 and the far edge 45, so 10 s (remainder
  // 10 < 15) and 50 s (> 45) are redrawn while 45 s is kept, and 14.999 s floors to 14. With now
  // 120 s past a 90 s cycle start, a 10 s delay gives 130 % 90 = 40, which is kept.
  for (const auto& c : cases) {
    kit::runtime::ManualClock clock(kCycleStart + c.now);
    auto randomizer = std::make_shared<StubRandomizer>(c.draws);
    Interval interval = NewIntervalFactory(randomizer, clock).NewIntervalWithRandomDelay(c.period, true);
    EXPECT_EQ(interval.Period, c.period) << c.name;
    EXPECT_EQ(interval.InitialDelay(), c.want_delay) << c.name;
    EXPECT_EQ(randomizer->asked, std::vector<std::int64_t>(c.want_draws, c.period.count()))
        << c.name;
  }
}

TEST(IntervalFactoryTest, NoDelayUnlessWantedAndSwitchedOn) {
  kit::runtime::ManualClock clock(kCycleStart);
  auto randomizer = std::make_shared<StubRandomizer>(std::vector<nanoseconds>{30s});
  const IntervalFactory factory = NewIntervalFactory(randomizer, clock);

  EXPECT_EQ(factory.NewIntervalWithRandomDelay(60s, false).InitialDelay(), 0s);
  // Delay is process-wide, so it is set back before the test ends and later tests still get
  // delays.
  Delay = false;
  EXPECT_EQ(factory.NewIntervalWithRandomDelay(60s, true).InitialDelay(), 0s);
  Delay = true;
  EXPECT_TRUE(randomizer->asked.empty());
}

TEST(DefaultRandomizerTest, DrawsBelowNOrOneWhenSwitchedOff) {
  DefaultRandomizer randomizer;
  for (int i = 0; i < 100; ++i) {
    const std::int64_t d = randomizer.Int63n(3);
    EXPECT_GE(d, 0);
    EXPECT_LT(d, 3);
  }
  Delay = false;
  // Switched off, the default randomizer answers 1 whatever n is, even for 1'000'000.
  EXPECT_EQ(randomizer.Int63n(1'000'000), 1);
  Delay = true;
}

}  // namespace
}  // namespace zendor::ticker
