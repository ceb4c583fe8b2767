/*
 * Tests name parsing and the value tree. A fixture stores two interface counters under a keyed
 * list, and the tests check what Select writes, rendered through ScriptText, and which publication
 * it returns. They also check how a key and a field of the same name merge, and how nodes change
 * kind when a later update needs another shape.
 */
#include <gtest/gtest.h>

#include "gnmi/tree/name.h"
#include "gnmi/tree/node.h"
#include "gnmi/tree/testing/script_text.h"

namespace zendor::gnmi::tree {
namespace {

using namespace std::chrono_literals;

std::vector<Name> PathOf(std::initializer_list<std::string_view> parts) {
  std::vector<Name> path;
  // Each part must parse; the dereference assumes ParseName gave a value.
  for (auto part : parts) path.push_back(*ParseName(part));
  return path;
}

std::string SelectText(const Node& root, std::initializer_list<std::string_view> parts,
                       bool collection_time = false) {
  ScriptText out;
  root.Select(PathOf(parts), collection_time, out);
  return out.Text();
}

// The uint64_t alternative is the one chosen, so the leaf is an unsigned integer and renders with
// the u suffix.
PlainValue U(std::uint64_t v) { return {v}; }

const CollectionTime kTime{std::chrono::sys_days{std::chrono::May / 1 / 2024} + 10h + 500ms};

TEST(NameTest, ParseAndString) {
  EXPECT_EQ(ParseName("interface[name=eth0]"), (Name{"interface", {{"name", "eth0"}}}));
  EXPECT_EQ(ParseName("a[x=1][y=2]"), (Name{"a", {{"x", "1][y=2"}}}));
  EXPECT_EQ(ParseName("state"), (Name{"state", {}}));
  EXPECT_EQ(ParseName("eth0]"), std::nullopt);
  EXPECT_EQ(ParseName("a[b]"), std::nullopt);
  EXPECT_EQ((Name{"a", {{"z", "1"}, {"b", "2"}}}).String(), "a[b=2,z=1]");
  EXPECT_EQ((Name{"a", {}}).String(), "a");
}

// The interfaces tree of two list entries.
class TreeTest : public ::testing::Test {
 protected:
  // Publications 1 and 2 let the publication tests tell which entry a select read; both updates
  // come from stream 0.
  void SetUp() override {
    root.Update(PathOf({"interfaces", "interface[name=eth0]", "state", "counters", "in-octets"}),
                U(5), kTime, 1, 0);
    root.Update(PathOf({"interfaces", "interface[name=eth1]", "state", "counters", "in-octets"}),
                U(7), kTime, 2, 0);
  }
  Object root;
};

TEST_F(TreeTest, SelectsLeavesListsAndEntries) {
  EXPECT_EQ(SelectText(root, {"interfaces", "interface[name=eth0]", "state", "counters",
                              "in-octets"}),
            "5u");
  // An element without keys selects every entry of the list, in insertion order, each followed
  // down the rest of the path.
  EXPECT_EQ(SelectText(root, {"interfaces", "interface", "state", "counters", "in-octets"}),
            "[5u,7u]");
  // Each entry renders as a dict of its fields followed by its keys.
  EXPECT_EQ(SelectText(root, {"interfaces", "interface"}),
            "[{\"state\":{\"counters\":{\"in-octets\":5u}},\"name\":\"eth0\"},"
            "{\"state\":{\"counters\":{\"in-octets\":7u}},\"name\":\"eth1\"}]");
  EXPECT_EQ(SelectText(root, {"interfaces", "interface[name=eth2]"}), "None");
  EXPECT_EQ(SelectText(root, {"interfaces[name=x]", "interface"}), "None");
  EXPECT_EQ(SelectText(root, {"missing"}), "None");
  // Names past a leaf are ignored and the leaf itself is written.
  EXPECT_EQ(SelectText(root, {"interfaces", "interface[name=eth0]", "state", "counters",
                              "in-octets", "past", "leaf"}),
            "5u");
  // kTime is 10:00:00.5 UTC, so the collection time keeps its half second.
  EXPECT_EQ(SelectText(root, {"interfaces", "interface[name=eth0]", "state"}, true),
            "{\"counters\":{\"in-octets\":struct(value=5u,"
            "collection_time=\"2024-05-01T10:00:00.5Z\")}}");
}

// A select gives the highest publication among the leaves it wrote.
TEST_F(TreeTest, SelectGivesTheNewestPublicationItRead) {
  // The empty path selects the whole tree and gives the highest publication, 2; a missing entry or
  // field gives 0.
  const std::vector<std::pair<std::vector<Name>, Publication>> cases = {
      {PathOf({"interfaces", "interface[name=eth0]", "state", "counters", "in-octets"}), 1},
      {PathOf({"interfaces", "interface[name=eth0]"}), 1},
      {PathOf({"interfaces", "interface", "state"}), 2},
      {{}, 2},
      {PathOf({"interfaces", "interface[name=eth2]"}), 0},
      {PathOf({"missing"}), 0},
  };
  for (const auto& [path, want] : cases) {
    ScriptText out;
    EXPECT_EQ(root.Select(path, false, out), want) << out.Text();
  }
  // Overwriting eth0's leaf with publication 3 raises that entry's select to 3.
  root.Update(PathOf({"interfaces", "interface[name=eth0]", "state", "counters", "in-octets"}),
              U(6), kTime, 3, 0);
  ScriptText out;
  EXPECT_EQ(root.Select(PathOf({"interfaces", "interface[name=eth0]"}), true, out), 3u);
}

TEST_F(TreeTest, KeyNamedLikeAFieldReplacesItInPlace) {
  root.Update(PathOf({"interfaces", "interface[name=eth0]", "name"}), {std::string("leaf")},
              kTime, 1, 0);
  // Fields render in name order, so the leaf called name comes before state. The key written after
  // the fields uses the same dict key, and ScriptText replaces that entry in place, so eth0 shows
  // first.
  EXPECT_EQ(SelectText(root, {"interfaces", "interface[name=eth0]"}),
            "{\"name\":\"eth0\",\"state\":{\"counters\":{\"in-octets\":5u}}}");
}

TEST(TreeKindTest, NodesChangeKindInPlace) {
  Object root;
  root.Update(PathOf({"a"}), U(1), kTime, 1, 0);
  root.Update(PathOf({"a", "b"}), U(2), kTime, 1, 0);
  EXPECT_EQ(SelectText(root, {}), "{\"a\":{\"b\":2u}}");
  // A leaf list replaces the object under a; the empty PlainValue element renders as None.
  root.Update(PathOf({"a"}), {PlainList{{std::int64_t{-1}}, {Bytes{"x"}}, {}}}, kTime, 1, 0);
  EXPECT_EQ(SelectText(root, {}), "{\"a\":[-1,b\"x\",None]}");
  // A keyed element at the end of a path names a leaf; its keys are not used.
  root.Update(PathOf({"l[k=v]"}), {true}, kTime, 1, 0);
  root.Update(PathOf({"l[k=v]", "x"}), {1.5}, kTime, 1, 0);
  root.Update(PathOf({"l[k=w]", "x"}), {std::string("s")}, kTime, 1, 0);
  EXPECT_EQ(SelectText(root, {"l"}), "[{\"x\":1.5f,\"k\":\"v\"},{\"x\":\"s\",\"k\":\"w\"}]");
}

}  // namespace
}  // namespace zendor::gnmi::tree
