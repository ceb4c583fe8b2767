/*
 * Tests the keyed-list helpers on device entries. Reading a mapping keeps document order and takes
 * each name from its key. Insert and Append combine lists while sharing the same item objects.
 * EncodeList writes names in sorted order. The round-trip test encodes a list and emits YAML, then
 * has python3 with the yaml module's safe loader read that text back as JSON, so a separate parser
 * confirms the types and strings. It then decodes the emitted text again and compares fields.
 * ReadDevices and ReadWithPython record their failures as non-fatal expectations, so each test
 * keeps running.
 */
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "config/device.h"
#include "config/keyed_list.h"
#include "config/yaml/yaml_emit.h"
#include "config/yaml/yaml_parse.h"

namespace zendor::config {
namespace {

// Gives item names in list order, so order checks compare plain string vectors.
std::vector<std::string> Names(const List<DeviceEntry>& list) {
  std::vector<std::string> names;
  for (const auto& item : list.Items) names.push_back(item->Name);
  return names;
}

// Parses the text and decodes it as the `devices` list. A parse failure is recorded and yields an
// empty list instead of a decoded one.
List<DeviceEntry> ReadDevices(const std::string& text) {
  auto root = ParseYaml(text);
  EXPECT_TRUE(root) << root.error().Message();
  List<DeviceEntry> list;
  if (!root) return list;
  auto err = DecodeList(**root, "devices", list, DecodeDevice);
  EXPECT_FALSE(err) << err.Message();
  return list;
}

// Runs python3-yaml's safe loader on the text and returns its JSON dump.
nlohmann::ordered_json ReadWithPython(const std::string& text) {
  // The process id in the file name keeps test processes running at the same time from sharing one
  // temporary file.
  auto path = std::filesystem::temp_directory_path() /
              ("config-keyed-list-" + std::to_string(::getpid()) + ".yml");
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before python opens it.
  std::ofstream(path) << text;
  std::string command =
      "/usr/bin/python3 -c 'import json, sys, yaml; "
      "print(json.dumps(yaml.safe_load(open(sys.argv[1]))))' " +
      path.string();
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr);
  char buffer[4096];
  while (pipe != nullptr && std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  EXPECT_EQ(pipe != nullptr ? ::pclose(pipe) : -1, 0) << output;
  std::filesystem::remove(path);
  // With exceptions off, malformed output gives a discarded value instead of throwing, and the
  // caller's is_object check turns that into a failure.
  return nlohmann::ordered_json::parse(output, nullptr, false);
}

// Keys b, a, c, 10 must come back in that order, not sorted. `a` writes name: other in its body,
// yet the key wins because DecodeList sets the name after decoding. The integer key 10 is kept as
// its text.
TEST(KeyedListTest, KeepsDocumentOrderAndNamesFromKeys) {
  auto list = ReadDevices("b: {host: h1}\na: {name: other}\nc: {}\n10: {host: h3}\n");
  EXPECT_EQ(Names(list), (std::vector<std::string>{"b", "a", "c", "10"}));
  // `c: {}` is an empty mapping, not null, so it is accepted and its host stays empty.
  EXPECT_EQ(list.Items[2]->Host, "");

  List<DeviceEntry> ab;
  ab.Items = {list.Items[1], list.Items[0]};
  List<DeviceEntry> xy;
  xy.Items = {list.Items[2], list.Items[3]};
  // Insert puts xy's items c and 10 in front of the clone's a and b.
  List<DeviceEntry> inserted = ab.Clone();
  inserted.Insert(xy);
  EXPECT_EQ(Names(inserted), (std::vector<std::string>{"c", "10", "a", "b"}));
  List<DeviceEntry> appended = ab.Clone();
  appended.Append(xy);
  EXPECT_EQ(Names(appended), (std::vector<std::string>{"a", "b", "c", "10"}));
  // Clone copies the vector, so inserting into or appending to the clones leaves ab with its two
  // items.
  EXPECT_EQ(Names(ab), (std::vector<std::string>{"a", "b"}));
  // Only pointers are copied: the appended list holds the very same entry object as ab.
  EXPECT_EQ(appended.Items[0].get(), ab.Items[0].get());
}

// router-b is written first but must come out second, because EncodeList sorts by name. The python
// reader shows whether the emitted quoted values such as "007" and "yes" stay strings rather than
// becoming numbers or booleans.
TEST(KeyedListTest, WritesSortedAndReadsBack) {
  auto list = ReadDevices(
      "router-b:\n"
      "  host: \"10.0.0.2\"\n"
      "  id: \"007\"\n"
      "  group: \"yes\"\n"
      "  snmp: {version: v2c, community: public}\n"
      "  override:\n"
      "    run-only-listed-reports: true\n"
      "    polling: {snmp: {timeout: 1500ms, max-repetitions: 20}}\n"
      "    reports:\n"
      "      interfaces:\n"
      "        enable: false\n"
      "        change:\n"
      "          interval: {snmp: 30s}\n"
      "          metrics: {ifInOctets: {enabled: F}}\n"
      "          filter: {ifName: [eth0, \"true\"]}\n"
      "router-a:\n"
      "  host: router-a.example\n");
  ASSERT_EQ(list.Items.size(), 2u);
  auto written = EmitYaml(*EncodeList(list, EncodeDevice));
  ASSERT_TRUE(written) << written.error().Message();

  auto python = ReadWithPython(*written);
  ASSERT_TRUE(python.is_object()) << *written;
  // The first key of the order-keeping JSON is router-a, which shows the sorted output.
  EXPECT_EQ(python.begin().key(), "router-a");
  const auto& b = python["router-b"];
  EXPECT_EQ(b["name"], "router-b");
  EXPECT_EQ(b["host"], "10.0.0.2");
  EXPECT_EQ(b["id"], "007");
  EXPECT_EQ(b["group"], "yes");
  EXPECT_EQ(b["snmp"]["community"], "public");
  EXPECT_EQ(b["override"]["run-only-listed-reports"], true);
  // The 1500ms timeout comes back as 1.5s, the encoder's own spelling of the same duration.
  EXPECT_EQ(b["override"]["polling"]["snmp"],
            (nlohmann::ordered_json{{"timeout", "1.5s"}, {"max-repetitions", 20}}));
  const auto& custom = b["override"]["reports"]["interfaces"];
  EXPECT_EQ(custom["enable"], false);
  // The interval written as {snmp: 30s} comes back as a period plus delay true, so the encoder
  // writes out the decoded form with its defaults.
  EXPECT_EQ(custom["change"]["interval"]["snmp"],
            (nlohmann::ordered_json{{"period", "30s"}, {"delay", true}}));
  EXPECT_EQ(custom["change"]["metrics"]["ifInOctets"]["enabled"], false);
  EXPECT_EQ(custom["change"]["filter"]["ifName"], (nlohmann::ordered_json{"eth0", "true"}));
  const auto& a = python["router-a"];
  // router-a gave only a host. It gains no snmp or gnmi block, but its override is still written
  // out, with a null and an empty field.
  EXPECT_FALSE(a.contains("snmp"));
  EXPECT_FALSE(a.contains("gnmi"));
  EXPECT_TRUE(a["override"]["run-only-listed-reports"].is_null());
  EXPECT_EQ(a["override"]["template"], "");

  // Read back, the names are sorted, so index 1 is router-b, which sat at index 0 in the original
  // list.
  auto again = ReadDevices(*written);
  ASSERT_EQ(Names(again), (std::vector<std::string>{"router-a", "router-b"}));
  const DeviceEntry& read_b = *again.Items[1];
  const DeviceEntry& original_b = *list.Items[0];
  EXPECT_EQ(read_b.Host, original_b.Host);
  EXPECT_EQ(read_b.DeviceId, original_b.DeviceId);
  EXPECT_EQ(read_b.Group, original_b.Group);
  EXPECT_EQ(read_b.Override, original_b.Override);
  // Requiring the snmp block first keeps the next comparison from passing between two absent
  // blocks.
  ASSERT_TRUE(read_b.Snmp);
  EXPECT_EQ(read_b.Snmp, original_b.Snmp);
  EXPECT_EQ(again.Items[0]->Override, list.Items[1]->Override);
}

// Two items share the name x. EncodeList's name map keeps the later one, so a single entry with
// host "last" is read back.
TEST(KeyedListTest, EqualNamesCollapseToTheLast) {
  auto first = std::make_shared<DeviceEntry>();
  first->Name = "x";
  first->Host = "first";
  auto last = std::make_shared<DeviceEntry>();
  last->Name = "x";
  last->Host = "last";
  List<DeviceEntry> list;
  list.Items = {first, last};
  auto written = EmitYaml(*EncodeList(list, EncodeDevice));
  ASSERT_TRUE(written);
  auto again = ReadDevices(*written);
  ASSERT_EQ(again.Items.size(), 1u);
  EXPECT_EQ(again.Items[0]->Host, "last");
}

}  // namespace
}  // namespace zendor::config
