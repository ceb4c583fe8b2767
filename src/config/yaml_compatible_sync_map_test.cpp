/*
 * Tests the typed values and compound operations of YamlCompatibleSyncMap, and that decoding a
 * join refuses a key repeated inside a refresh group.
 */
#include <gtest/gtest.h>

#include "config/join.h"
#include "config/yaml/yaml_parse.h"
#include "config/yaml_compatible_sync_map.h"

namespace zendor::config {
namespace {

TEST(YamlCompatibleSyncMapTest, KeepsYamlTypesAndOffersAtomicUpdates) {
  auto root = ParseYaml("{count: 10, name: x, flag: true, none: ~, list: [1]}");
  ASSERT_TRUE(root);
  auto decoded = DecodeYamlCompatibleSyncMap(**root);
  ASSERT_TRUE(decoded);
  auto& map = **decoded;
  EXPECT_EQ(map.Load("count"), YamlValue(int64_t{10}));
  EXPECT_EQ(map.Load("name"), YamlValue(std::string("x")));
  EXPECT_EQ(map.Load("flag"), YamlValue(true));
  EXPECT_EQ(map.Load("none"), YamlValue());
  EXPECT_EQ(std::get<YamlNodePtr>(*map.Load("list"))->kind, YamlKind::Sequence);
  EXPECT_FALSE(map.Load("absent"));

  EXPECT_FALSE(map.CompareAndSwap("count", int64_t{9}, int64_t{11}));
  EXPECT_TRUE(map.CompareAndSwap("count", int64_t{10}, int64_t{11}));
  // "count" is present, so the flag is true and the value stays 11.
  EXPECT_EQ(map.LoadOrStore("count", int64_t{0}), std::make_pair(YamlValue(int64_t{11}), true));
  EXPECT_EQ(map.LoadOrStore("new", int64_t{1}), std::make_pair(YamlValue(int64_t{1}), false));
  EXPECT_EQ(map.Swap("new", int64_t{2}), YamlValue(int64_t{1}));
  EXPECT_FALSE(map.CompareAndDelete("new", int64_t{1}));
  EXPECT_TRUE(map.CompareAndDelete("new", int64_t{2}));
  EXPECT_EQ(map.LoadAndDelete("name"), YamlValue(std::string("x")));

  std::vector<std::string> keys;
  // Left at this point are count, flag, list and none, in key order. The visitor deletes count,
  // then flag, and stops after two, leaving list and none for Clear.
  map.Range([&](const std::string& key, const YamlValue&) {
    keys.push_back(key);
    map.Delete(key);
    return keys.size() < 2;
  });
  EXPECT_EQ(keys.size(), 2u);
  map.Clear();
  EXPECT_FALSE(map.Load("list"));
}

TEST(YamlCompatibleSyncMapTest, JoinRefusesDuplicateRefreshGroups) {
  auto root = ParseYaml("refresh: {group: {names: 1, names: 2}}\n");
  ASSERT_TRUE(root && *root);
  auto join = DecodeJoin(**root);
  ASSERT_FALSE(join);
  // Column 29 is where the second "names" starts.
  EXPECT_EQ(join.error().Message(), "mapping key \"names\" already defined at 1:29");
}

}  // namespace
}  // namespace zendor::config
