/*
 * Tests StaticSNMPGetter against small record sets parsed from snmprec text. It covers exact and
 * missing gets, bulk non-repeaters and repetitions, reuse of a caller's packet, plain and bulk
 * walks, and variation state shared between getters. Hooks counts the packet hooks, which checks
 * how many simulated packets each call reports. Each task is driven to its result with Await.
 */
#include "snmp/snmprec/static_getter.h"

#include <gtest/gtest.h>

#include "lib/kit/runtime/io.h"
#include "snmp/snmprec/reader.h"
#include "lib/kit/runtime/testing/wait_for.h"

namespace zendor::snmp::snmprec {
namespace {

using snmplib::Asn1BER;
using snmplib::Variable;
using kit::runtime::Await;

// Parses under a fixed file name. A parse failure fails the test and shows the reader's message.
std::shared_ptr<const common::ParsedOIDs> Records(std::string_view contents) {
  auto records = ParseSnmprec(contents, "dev.snmprec", {}, {});
  EXPECT_TRUE(records.has_value()) << records.error().Message();
  return std::make_shared<const common::ParsedOIDs>(std::move(*records));
}

std::vector<std::string> Names(const std::vector<Variable>& bindings) {
  std::vector<std::string> names;
  for (const Variable& pdu : bindings) names.push_back(pdu.Name);
  return names;
}

std::vector<Asn1BER> Types(const std::vector<Variable>& bindings) {
  std::vector<Asn1BER> types;
  for (const Variable& pdu : bindings) types.push_back(pdu.Type);
  return types;
}

// Counts the hooks' calls.
struct Hooks {
  int sent = 0;
  int received = 0;
  void Install(StaticSNMPGetter& getter) {
    // The callbacks capture this, so the Hooks object must outlive the getter's use of them.
    getter.SetHooks(
        {.OnSent = [this] { ++sent; }, .OnReceived = [this] { ++received; }, .OnRetry = {}});
  }
};

// Records in numeric order across two subtrees. 4.0 and 6.0 are stored as exceptions, which the
// bulk tests depend on.
constexpr std::string_view kSystem =
    "1.3.6.1.2.1.1.1.0|4|box\n"
    "1.3.6.1.2.1.1.3.0|67|42\n"
    "1.3.6.1.2.1.1.4.0|128|\n"
    "1.3.6.1.2.1.1.5.0|4|r1\n"
    "1.3.6.1.2.1.1.6.0|129|\n"
    "1.3.6.1.2.1.1.7.0|2|72\n"
    "1.3.6.1.2.1.2.1.0|2|3\n";

TEST(StaticSNMPGetterTest, Get) {
  config::snmp_client::Config config;
  config.Host = "sim";
  config.MaxRepetitions = 3;
  StaticSNMPGetter getter(Records(kSystem), config);
  Hooks hooks;
  hooks.Install(getter);

  // Covers a hit, a miss, an OID with a leading dot that matches no record, and a stored
  // exception. All but the hit answer NoSuchInstance under the requested name.
  auto packet = Await(getter.Get(
      {"1.3.6.1.2.1.1.3.0", "1.3.6.1.2.1.1.2.0", ".1.3.6.1.2.1.1.1.0", "1.3.6.1.2.1.1.4.0"}));
  ASSERT_TRUE(packet.has_value());
  EXPECT_EQ(packet->ErrorStatus, 0);
  std::vector<Variable> want = {
      {"1.3.6.1.2.1.1.3.0", Asn1BER::TimeTicks, std::uint32_t{42}},
      {"1.3.6.1.2.1.1.2.0", Asn1BER::NoSuchInstance, std::monostate()},
      {".1.3.6.1.2.1.1.1.0", Asn1BER::NoSuchInstance, std::monostate()},
      {"1.3.6.1.2.1.1.4.0", Asn1BER::NoSuchInstance, std::monostate()},
  };
  EXPECT_EQ(packet->Variables, want);
  EXPECT_EQ(hooks.sent, 1);
  EXPECT_EQ(hooks.received, 1);

  // An empty request still counts one packet.
  auto empty = Await(getter.Get({}));
  EXPECT_TRUE(empty->Variables.empty());
  EXPECT_EQ(hooks.sent, 2);
  EXPECT_EQ(hooks.received, 2);
  EXPECT_EQ(getter.Target(), "sim");
}

TEST(StaticSNMPGetterTest, GetBulk) {
  StaticSNMPGetter getter(Records(kSystem), {});
  Hooks hooks;
  hooks.Install(getter);

  // Non-repeaters are looked up exactly; a stored NoSuchObject keeps its tag.
  auto fixed = Await(getter.GetBulk({"1.3.6.1.2.1.1.3", "1.3.6.1.2.1.1.4.0"}, 2, 5));
  EXPECT_EQ(Names(fixed->Variables), (std::vector<std::string>{"1.3.6.1.2.1.1.3", "1.3.6.1.2.1.1.4.0"}));
  EXPECT_EQ(Types(fixed->Variables),
            (std::vector<Asn1BER>{Asn1BER::NoSuchInstance, Asn1BER::NoSuchObject}));

  // Repetitions skip exceptions, cross subtrees and stop at the end.
  auto repeated = Await(getter.GetBulk({"1.3.6.1.2.1.1.1.0", "1.3.6.1.2.1.1.6", "1.3.6.1.2.1.1.7.0"}, 0, 3));
  // Traced: 1.1.0 yields 3.0, 5.0 and 7.0, with 4.0 and 6.0 skipped. 1.6 yields 7.0 and 2.1.0,
  // then runs out. 7.0 yields only 2.1.0.
  EXPECT_EQ(Names(repeated->Variables),
            (std::vector<std::string>{"1.3.6.1.2.1.1.3.0", "1.3.6.1.2.1.1.5.0", "1.3.6.1.2.1.1.7.0",
                                      "1.3.6.1.2.1.1.7.0", "1.3.6.1.2.1.2.1.0",
                                      "1.3.6.1.2.1.2.1.0"}));
  EXPECT_EQ(hooks.sent, 2);
  EXPECT_EQ(hooks.received, 2);
}

TEST(StaticSNMPGetterTest, GetBulkIntoAnswersAsGetBulkOverAnEarlierAnswer) {
  StaticSNMPGetter getter(Records(kSystem), {});
  snmplib::Pdu packet;
  // A stale status and long stale names check that GetBulkInto resets the status and overwrites
  // each reused binding.
  packet.ErrorStatus = 5;
  packet.Variables.assign(
      4, Variable{"1.3.6.1.2.1.1.1.0.1.2.3.4.5.6.7.8.9", Asn1BER::OctetString, std::string("old")});
  // Fewer bindings than the packet held, then more.
  const std::vector<std::vector<std::string>> requests = {
      {"1.3.6.1.2.1.1.3", "1.3.6.1.2.1.1.4.0"},
      {"1.3.6.1.2.1.1.1.0", "1.3.6.1.2.1.1.6", "1.3.6.1.2.1.1.7.0"}};
  // Each request is first answered by GetBulk. GetBulkInto must then give the same bindings, with
  // the status back to zero.
  for (const std::vector<std::string>& oids : requests) {
    SCOPED_TRACE(oids.front());
    auto expected = Await(getter.GetBulk(oids, 1, 3));
    ASSERT_TRUE(expected.has_value());
    EXPECT_FALSE(Await(getter.GetBulkInto(oids, 1, 3, packet)));
    EXPECT_EQ(packet.Variables, expected->Variables);
    EXPECT_EQ(packet.ErrorStatus, 0);
  }
}

TEST(StaticSNMPGetterTest, Walks) {
  // The 1.3 record is an exception that walks skip; 2.3.1 lies outside the walked root and ends
  // the walk.
  auto data = Records(
      "1.3.6.1.2.1.2.2.1.1.1|2|1\n"
      "1.3.6.1.2.1.2.2.1.1.2|2|2\n"
      "1.3.6.1.2.1.2.2.1.1.3|129|\n"
      "1.3.6.1.2.1.2.2.1.1.4|2|4\n"
      "1.3.6.1.2.1.2.2.1.10.1|65|9\n"
      "1.3.6.1.2.1.2.3.1|4|after\n");
  config::snmp_client::Config config;
  config.MaxRepetitions = 3;
  StaticSNMPGetter getter(data, config);
  Hooks hooks;
  hooks.Install(getter);

  // A plain text prefix: ".10.1" follows ".1.4" and is covered.
  std::vector<std::string> want = {"1.3.6.1.2.1.2.2.1.1.1", "1.3.6.1.2.1.2.2.1.1.2",
                                   "1.3.6.1.2.1.2.2.1.1.4", "1.3.6.1.2.1.2.2.1.10.1"};
  // Walk counts one packet per binding: 4 bindings give 4 packets.
  EXPECT_EQ(Names(*Await(getter.WalkAll("1.3.6.1.2.1.2.2.1.1"))), want);
  EXPECT_EQ(hooks.sent, 4);
  EXPECT_EQ(hooks.received, 4);
  // With MaxRepetitions 3, the 4 bindings round up to 2 more packets.
  EXPECT_EQ(Names(*Await(getter.BulkWalkAll("1.3.6.1.2.1.2.2.1.1"))), want);
  EXPECT_EQ(hooks.sent, 6);
  EXPECT_EQ(hooks.received, 6);
  GetterSettings settings = getter.Settings();
  settings.MaxRepetitions = 0;
  getter.Configure(settings);
  // With MaxRepetitions 0, the walk still returns every binding but counts no packet.
  EXPECT_EQ(Names(*Await(getter.BulkWalkAll("1.3.6.1.2.1.2.2.1.1"))), want);
  EXPECT_EQ(hooks.sent, 6);

  // A recorded root is not part of its own walk; the collector's error is ignored.
  std::vector<std::string> seen;
  // Root 1.1.2 is recorded, so the walk starts at 1.1.3. That name doesn't extend the root, so the
  // walk ends at once and the collector never runs.
  auto err = Await(getter.Walk("1.3.6.1.2.1.2.2.1.1.2", [&seen](const Variable& pdu) {
    seen.push_back(pdu.Name);
    return kit::errors::New("stop");
  }));
  EXPECT_FALSE(err);
  EXPECT_TRUE(seen.empty());

  // A root with no records under it returns an empty list and counts no packet.
  auto after = Await(getter.WalkAll("1.3.6.1.2.1.9"));
  ASSERT_TRUE(after.has_value());
  EXPECT_TRUE(after->empty());
  EXPECT_EQ(hooks.sent, 6);
}

TEST(StaticSNMPGetterTest, VariationSharedBetweenGetters) {
  // The test expects the value to rise by 10 with each read, whichever getter makes it. So the
  // variation's state lives in the shared records, not in a getter.
  auto data = Records("1.3.6.1.2.1.2.2.1.10.1|65:numeric,offset=10|0\n");
  StaticSNMPGetter first(data, {});
  StaticSNMPGetter second(data, {});
  auto read = [](StaticSNMPGetter& getter) {
    return Await(getter.Get({"1.3.6.1.2.1.2.2.1.10.1"}))->Variables.at(0).Value;
  };
  EXPECT_EQ(read(first), snmplib::VariableValue(std::uint32_t{0}));
  EXPECT_EQ(read(first), snmplib::VariableValue(std::uint32_t{10}));
  EXPECT_EQ(read(second), snmplib::VariableValue(std::uint32_t{20}));
}

}  // namespace
}  // namespace zendor::snmp::snmprec
