#include "capability/hostmap/host_map.h"

#include <future>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "capability/hostmap/reliable_host_map.h"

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

TEST(BuiltinHostMap, FifteenNamesOverSixEntries) {
  HostMap table = BuiltinHostMap();
  EXPECT_EQ(table.size(), 15u);
  std::set<std::pair<std::vector<std::string>, std::vector<std::string>>> entries;
  for (const auto& [host, entry] : table) entries.insert({entry.V4, entry.V6});
  EXPECT_EQ(entries.size(), 6u);
}

kit::errors::Result<std::vector<std::string>> Fails(const std::string& host) {
  return tl::unexpected(kit::errors::Errorf("no such host {}", host));
}

std::shared_ptr<ReliableHostMap> MapOf(std::string_view text, HostResolver resolver = Fails) {
  return std::make_shared<ReliableHostMap>(logger::Logger(), ReliableHostmapConfig{},
                                           ParseHostMap(text), std::move(resolver));
}

TEST(ReliableHostMap, LookupOrdersFamiliesAndFormatsPorts) {
  auto map = MapOf("dual.test: 10.0.0.1, 10.0.0.2, 2001:db8::1; v4.test: 10.0.0.7");
  auto ctx = kit::runtime::Background();

  auto v4_first = map->Lookup(ctx, "tcp", "dual.test:443");
  ASSERT_TRUE(v4_first.Found);
  ASSERT_EQ(v4_first.Addresses.size(), 3u);
  EXPECT_THAT(std::vector(v4_first.Addresses.begin(), v4_first.Addresses.begin() + 2),
              UnorderedElementsAre("10.0.0.1:443", "10.0.0.2:443"));
  EXPECT_EQ(v4_first.Addresses[2], "[2001:db8::1]:443");

  auto v6_first = map->Lookup(ctx, "tcp6", "dual.test");
  EXPECT_EQ(v6_first.Addresses.front(), "2001:db8::1");

  EXPECT_THAT(map->Lookup(ctx, "tcp6", "v4.test:80").Addresses, ElementsAre("10.0.0.7:80"));
  EXPECT_FALSE(map->Lookup(ctx, "tcp", "DUAL.test:443").Found);
}

TEST(ReliableHostMap, RefreshKeepsEntriesWhoseLookupFails) {
  auto map = MapOf("a.test: 10.0.0.1; b.test: 10.0.0.2",
                   [](const std::string& host) -> kit::errors::Result<std::vector<std::string>> {
                     if (host == "a.test") return std::vector<std::string>{"2001:db8::5", "10.9.9.9"};
                     return Fails(host);
                   });
  map->Refresh(kit::runtime::Background(), std::chrono::seconds(5));
  HostMap table = map->Table();
  EXPECT_THAT(table["a.test"].V4, ElementsAre("10.9.9.9"));
  EXPECT_THAT(table["a.test"].V6, ElementsAre("2001:db8::5"));
  EXPECT_THAT(table["b.test"].V4, ElementsAre("10.0.0.2"));
}

TEST(ReliableHostMap, RefreshGivesUpOnAHungResolverAtItsLimit) {
  auto release = std::make_shared<std::promise<void>>();
  auto map = MapOf("slow.test: 10.0.0.1; fast.test: 10.0.0.2",
                   [gate = release->get_future().share()](const std::string& host)
                       -> kit::errors::Result<std::vector<std::string>> {
                     if (host == "slow.test") gate.wait();
                     return std::vector<std::string>{"10.1.1.1"};
                   });
  map->Refresh(kit::runtime::Background(), std::chrono::milliseconds(100));
  HostMap table = map->Table();
  EXPECT_THAT(table["fast.test"].V4, ElementsAre("10.1.1.1"));
  EXPECT_THAT(table["slow.test"].V4, ElementsAre("10.0.0.1"));
  release->set_value();
}

}  // namespace
}  // namespace zendor::capability::hostmap
