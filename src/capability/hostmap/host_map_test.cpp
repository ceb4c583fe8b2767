/*
 * Tests the host-map parser and the built-in table, then the ReliableHostMap built on them. The
 * map tests run on a manual clock: they advance its time by hand and check its pending timers.
 * They hold resolvers on promises, and count live tasks by role to see when refreshes start and
 * end. The fixture starts the process runtime and cancels its context on teardown, so the map's
 * refresh loop ends.
 */
#include "capability/hostmap/host_map.h"

#include <atomic>
#include <future>
#include <thread>
#include <tuple>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "capability/hostmap/reliable_host_map.h"
#include "lib/kit/runtime/io.h"
#include "lib/kit/runtime/manual_clock.h"
#include "lib/kit/runtime/testing/tasks.h"
#include "lib/kit/runtime/testing/wait_for.h"

namespace zendor::capability::hostmap {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

TEST(ParseHostMap, SkipsBadPartsAndPieces) {
  HostMap table = ParseHostMap(
      " api.test : 10.0.0.1, nonsense , 2001:db8::1 ; : 10.0.0.2 ; nocolon ; "
      "gone.test: x; mapped.test: ::ffff:10.0.0.3");
  ASSERT_EQ(table.size(), 2u);
  EXPECT_THAT(table["api.test"].V4, ElementsAre("10.0.0.1"));
  EXPECT_THAT(table["api.test"].V6, ElementsAre("2001:db8::1"));
  EXPECT_THAT(table["mapped.test"].V4, ElementsAre("10.0.0.3"));
  EXPECT_TRUE(ParseHostMap("").empty());
  EXPECT_EQ(ParseHostMap("a.test: 10.0.0.1; a.test: 10.0.0.9")["a.test"].V4,
            std::vector<std::string>{"10.0.0.9"});
}

// Checks that 15 built-in names share 6 distinct address sets, comparing entries by their V4 and
// V6 lists.
TEST(BuiltinHostMap, FifteenNamesOverSixEntries) {
  HostMap table = BuiltinHostMap();
  EXPECT_EQ(table.size(), 15u);
  std::set<std::pair<std::vector<std::string>, std::vector<std::string>>> entries;
  for (const auto& [host, entry] : table) entries.insert({entry.V4, entry.V6});
  EXPECT_EQ(entries.size(), 6u);
}

// The default resolver; refreshes with it keep every seed entry.
kit::errors::Result<std::vector<std::string>> Fails(const std::string& host) {
  return tl::unexpected(kit::errors::Errorf("no such host {}", host));
}

// Waits for cond with a deadline; fails the test naming what did not happen.
template <class F>
bool WaitFor(F cond, const char* what) {
  // Uses the steady clock, not the manual one, so the deadline passes even while the map's clock
  // stands still.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "timed out waiting: " << what;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Counts live runtime tasks whose role starts with prefix, so "reliable-host-map" covers every
// refresh task.
std::size_t TasksWithRole(std::string_view prefix) {
  return kit::runtime::CountTasks(
      [&](std::string_view role, std::string_view) { return role.starts_with(prefix); });
}

class ReliableHostMapTest : public ::testing::Test {
 protected:
  // Cancelling first ends the map's refresh tasks before clock_, declared first and destroyed
  // last, goes away.
  ~ReliableHostMapTest() override { stop_(); }

  std::shared_ptr<ReliableHostMap> MapOf(std::string_view text, HostResolver resolver = Fails,
                                         ReliableHostmapConfig config = {}) {
    return std::make_shared<ReliableHostMap>(kit::runtime::Runtime::Process().Blocking(), ctx_,
                                             clock_, logger::Logger(), config, ParseHostMap(text),
                                             std::move(resolver));
  }

  kit::runtime::ManualClock clock_;
  kit::runtime::Context ctx_;
  kit::runtime::CancelFunc stop_;

 public:
  ReliableHostMapTest() {
    kit::runtime::Runtime::Process().Start();
    std::tie(ctx_, stop_) = kit::runtime::WithCancel(kit::runtime::Background());
  }
};

TEST_F(ReliableHostMapTest, LookupOrdersFamiliesAndFormatsPorts) {
  auto map = MapOf("dual.test: 10.0.0.1, 10.0.0.2, 2001:db8::1; v4.test: 10.0.0.7");

  // IPv4 addresses come first, in an order the test leaves open, and then the IPv6 one, bracketed
  // because a port is present.
  auto v4_first = map->Lookup("tcp", "dual.test:443");
  ASSERT_TRUE(v4_first.Found);
  ASSERT_EQ(v4_first.Addresses.size(), 3u);
  EXPECT_THAT(std::vector(v4_first.Addresses.begin(), v4_first.Addresses.begin() + 2),
              UnorderedElementsAre("10.0.0.1:443", "10.0.0.2:443"));
  EXPECT_EQ(v4_first.Addresses[2], "[2001:db8::1]:443");

  // tcp6 puts IPv6 first; without a port the address is bare.
  auto v6_first = map->Lookup("tcp6", "dual.test");
  EXPECT_EQ(v6_first.Addresses.front(), "2001:db8::1");

  // A host with no IPv6 entry still answers tcp6 with its IPv4 addresses.
  EXPECT_THAT(map->Lookup("tcp6", "v4.test:80").Addresses, ElementsAre("10.0.0.7:80"));
  // Names are case-sensitive, so DUAL.test misses.
  EXPECT_FALSE(map->Lookup("tcp", "DUAL.test:443").Found);
}

// a.test's answer is split by family and replaces its entry, while b.test's failed lookup keeps
// its seed address.
TEST_F(ReliableHostMapTest, RefreshKeepsEntriesWhoseLookupFails) {
  auto map = MapOf("a.test: 10.0.0.1; b.test: 10.0.0.2",
                   [](const std::string& host) -> kit::errors::Result<std::vector<std::string>> {
                     if (host == "a.test") return std::vector<std::string>{"2001:db8::5", "10.9.9.9"};
                     return Fails(host);
                   });
  kit::runtime::Await(map->Refresh(ctx_, std::chrono::seconds(5)));
  HostMap table = map->Table();
  EXPECT_THAT(table["a.test"].V4, ElementsAre("10.9.9.9"));
  EXPECT_THAT(table["a.test"].V6, ElementsAre("2001:db8::5"));
  EXPECT_THAT(table["b.test"].V4, ElementsAre("10.0.0.2"));
}

// One worker takes the hosts in name order, so the slow lookup starts only once
// the fast host's answer is filed; the limit then ends the refresh with it.
TEST_F(ReliableHostMapTest, RefreshGivesUpOnAHungResolverAtItsLimit) {
  // Fulfilled at the end of the test, so the hung resolver thread can return.
  auto release = std::make_shared<std::promise<void>>();
  auto slow_started = std::make_shared<std::atomic<bool>>(false);
  ReliableHostmapConfig one_worker;
  // With one worker the hosts resolve one at a time, which sets up the order the comment above
  // relies on.
  one_worker.ResolveWorkers = 1;
  auto map = MapOf("slow.test: 10.0.0.1; fast.test: 10.0.0.2",
                   [gate = release->get_future().share(), slow_started](const std::string& host)
                       -> kit::errors::Result<std::vector<std::string>> {
                     if (host == "slow.test") {
                       *slow_started = true;
                       gate.wait_for(kit::runtime::kTestWait);
                     }
                     return std::vector<std::string>{"10.1.1.1"};
                   },
                   one_worker);
  auto refreshed = kit::runtime::SpawnFuture(map->Refresh(ctx_, std::chrono::milliseconds(100)));
  // One pending timer is the refresh's 100 ms limit; slow_started shows that fast.test has been
  // answered.
  WaitFor([&] { return slow_started->load() && clock_.PendingTimers() == 1; },
          "the fast host resolved while the refresh waits for its limit");
  EXPECT_EQ(refreshed.wait_for(std::chrono::milliseconds(10)), std::future_status::timeout);
  // Reaching the limit must end the refresh while slow.test's resolver is still blocked.
  clock_.Advance(std::chrono::milliseconds(100));
  ASSERT_EQ(refreshed.wait_for(std::chrono::seconds(30)), std::future_status::ready)
      << "the refresh outlived its limit";
  HostMap table = map->Table();
  EXPECT_THAT(table["fast.test"].V4, ElementsAre("10.1.1.1"));
  // The unanswered host keeps its seed address.
  EXPECT_THAT(table["slow.test"].V4, ElementsAre("10.0.0.1"));
  release->set_value();
}

// The first lookup starts the refresh without waiting for it; the loop then
// refreshes every interval on the map's clock and ends with its context.
TEST_F(ReliableHostMapTest, RefreshLoopRunsOnTheClockAndEndsWithTheContext) {
  auto calls = std::make_shared<std::atomic<int>>(0);
  auto release = std::make_shared<std::promise<void>>();
  auto map = MapOf("a.test: 10.0.0.1",
                   [calls, gate = release->get_future().share()](const std::string&)
                       -> kit::errors::Result<std::vector<std::string>> {
                     if (++*calls == 1) gate.wait_for(kit::runtime::kTestWait);
                     return std::vector<std::string>{"10.0.0." + std::to_string(*calls + 1)};
                   });
  // Answered from the seed table while the first refresh hangs.
  EXPECT_THAT(map->Lookup("tcp", "a.test:1").Addresses, ElementsAre("10.0.0.1:1"));
  release->set_value();
  // The single pending timer is the loop's sleep for one refresh interval.
  ASSERT_TRUE(WaitFor(
      [&] {
        return map->Table()["a.test"].V4 == std::vector<std::string>{"10.0.0.2"} &&
               TasksWithRole("reliable-host-map-first-refresh") == 0 &&
               clock_.PendingTimers() == 1;
      },
      "the first refresh applied and the loop asleep"));
  // Advancing exactly one interval wakes the loop for one more refresh.
  clock_.Advance(map->Config().RefreshInterval);
  ASSERT_TRUE(WaitFor([&] { return map->Table()["a.test"].V4 == std::vector<std::string>{"10.0.0.3"}; },
                      "the timed refresh"));
  // Exactly two calls show that the first refresh and the timed one each resolved once and no
  // extra refresh ran.
  EXPECT_EQ(calls->load(), 2);
  // After cancellation every task with the map's role prefix must end.
  stop_();
  WaitFor([] { return TasksWithRole("reliable-host-map") == 0; }, "the refresh tasks to end");
}

// The map's tasks use its clock, which the fixture frees after the test: the
// map's destructor ends them first, a hung resolver notwithstanding.
TEST_F(ReliableHostMapTest, DestroyingTheMapEndsItsRefreshTasks) {
  auto release = std::make_shared<std::promise<void>>();
  auto resolving = std::make_shared<std::atomic<bool>>(false);
  auto map = MapOf("a.test: 10.0.0.1",
                   [resolving, gate = release->get_future().share()](const std::string&)
                       -> kit::errors::Result<std::vector<std::string>> {
                     *resolving = true;
                     gate.wait_for(kit::runtime::kTestWait);
                     return std::vector<std::string>{"10.0.0.2"};
                   });
  // Starts the first refresh, which blocks in the resolver, while the loop sleeps on the clock.
  map->Lookup("tcp", "a.test:1");
  ASSERT_TRUE(WaitFor([&] { return resolving->load() && clock_.PendingTimers() >= 1; },
                      "the first refresh resolving and the loop asleep"));
  // The test holds the only reference, so this runs the map's destructor.
  map.reset();
  // Only their listing is left to go; the hung resolver holds out far longer.
  const auto ended = std::chrono::steady_clock::now();
  EXPECT_TRUE(WaitFor(
      [] {
        return TasksWithRole("reliable-host-map-first-refresh") == 0 &&
               TasksWithRole("reliable-host-map-refresh-loop") == 0;
      },
      "the refresh tasks to end"));
  // The destructor must not wait out the blocked resolver; ten seconds of real time bounds that.
  EXPECT_LT(std::chrono::steady_clock::now() - ended, std::chrono::seconds(10));
  // Frees the blocked lookup thread so the pool can finish it.
  release->set_value();
}

}  // namespace
}  // namespace zendor::capability::hostmap
