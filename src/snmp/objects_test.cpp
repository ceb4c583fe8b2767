/*
 * Tests scalars, groups, plain tables, the Objects waits and the inspect key format against a
 * scripted client. Each test sets the client's answers, refusals and request durations. A manual
 * clock drives the value times and the sync timing counters. TextBuilder turns an object's script
 * value into compact text, so whole data sets compare as one string.
 */
#include <cstdlib>
#include <ctime>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kit/metrics/manager.h"
#include "lib/kit/runtime/io.h"
#include "lib/kit/runtime/testing/wait_for.h"
#include "snmp/group.h"
#include "snmp/scalar.h"
#include "snmp/table.h"
#include "snmp/testing/scripted_client.h"

namespace zendor::snmp {
namespace {

using snmplib::Asn1BER;
using snmplib::Variable;
using kit::runtime::Await;
using std::chrono::nanoseconds;
using std::chrono::seconds;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// Writes a script value as text: {key: value, ...}, strings quoted.
class TextBuilder : public scriptvalue::ScriptValueBuilder {
 public:
  std::string text;
  void None() override { Item("None"); }
  void Bool(bool v) override { Item(v ? "True" : "False"); }
  void Int(std::int64_t v) override { Item(std::to_string(v)); }
  void Uint(std::uint64_t v) override { Item(std::to_string(v)); }
  void BigInt(std::string_view v) override { Item(std::string(v)); }
  void String(std::string_view v) override { Item('"' + std::string(v) + '"'); }
  void Oid(std::string_view v) override { Item(std::string(v)); }
  // SNMP objects give dicts of scalars only.
  void Float(double) override { ADD_FAILURE(); }
  void Bytes(std::string_view) override { ADD_FAILURE(); }
  void BeginList() override { ADD_FAILURE(); }
  void EndList() override { ADD_FAILURE(); }
  void BeginStruct(std::string_view) override { ADD_FAILURE(); }
  void EndStruct() override { ADD_FAILURE(); }
  void BeginDict() override {
    Item("{");
    first_ = true;
  }
  // The comma before a key depends only on first_, which the previous value or EndDict has
  // cleared.
  void Key(std::string_view key) override {
    if (!first_) text += ", ";
    text += std::string(key) + ": ";
    first_ = true;
    keyed_ = true;
  }
  // Clearing first_ gives the next sibling key in the outer dict its comma.
  void EndDict() override {
    text += "}";
    first_ = false;
  }

 private:
  // A comma goes before an item only when it neither opens a dict nor follows a key. In {1: 9, 2:
  // 3}, the comma before 2 comes from Key, not from the value 9.
  void Item(const std::string& item) {
    if (!first_ && !keyed_) text += ", ";
    text += item;
    first_ = false;
    keyed_ = false;
  }
  bool first_ = true;
  bool keyed_ = false;
};

template <class O>
std::string ValueText(const O& object) {
  TextBuilder out;
  object.Value(out);
  return out.text;
}

// The tests give names a leading dot; stored OIDs come out without it, as the scalar test checks.
Variable Int(std::string name, std::int64_t v) { return {std::move(name), Asn1BER::Integer, v}; }

struct ObjectFixture {
  // The scripted client shares the manual clock, so a scripted request time (Took) shows up in
  // Now() and in the sync timing counters.
  ObjectFixture() : client(clock) {
    manager = kit::metrics::NewManager();
    device = *metrics::NewSnmpDeviceMetrics(*manager, {{"device_name", "dev"}});
  }

  // The 60 s period is the too-long limit; only the too-long test passes another.
  std::vector<kit::errors::Error> Sync(Object& object, nanoseconds period = seconds(60)) {
    return Await(object.Sync(client, period, logger::Logger()));
  }
  // Reads fetches-total from one OID's current polling state; a scalar is counted under its own
  // OID.
  double Fetches(std::string_view oid) {
    return polling->GetStateForOID(oid, metrics::kPollingMetricsStateCurr)->at("fetches-total");
  }

  kit::runtime::ManualClock clock;
  testing::ScriptedClient client;
  std::shared_ptr<kit::metrics::Manager> manager;
  std::shared_ptr<metrics::SnmpDeviceMetrics> device;
  std::shared_ptr<metrics::PollingMetrics> polling = metrics::NewPollingMetrics();
};

TEST(InspectTest, KeysAreCollectionSecondsInUTC) {
  // Far east of UTC, where local time is already the next day.
  const char* saved = std::getenv("TZ");
  const std::string old_tz = saved != nullptr ? saved : "";
  setenv("TZ", "XST-14", 1);
  tzset();
  using namespace std::chrono;
  // The two values are at 23:59:58.700 and 23:59:58.900 UTC; both floor to the same second, so one
  // key holds two lines.
  const auto at = sys_days(year(2024) / 2 / 29) + hours(23) + minutes(59) + seconds(58) +
                  milliseconds(700);
  InspectLines lines;
  AddInspectLine(lines, Value(OID("1.3.6.1.2.1.1.5.0"), Int("1.3.6.1.2.1.1.5.0", 7), at));
  AddInspectLine(lines, Value(OID("1.3.6.1.2.1.1.6.0"), Int("1.3.6.1.2.1.1.6.0", 8), at + 200ms));
  // TZ is restored before any assertion, so a failing check cannot leave it set for later tests.
  if (saved != nullptr) {
    setenv("TZ", old_tz.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines.begin()->first, "2024-02-29T23:59:58Z");
  EXPECT_EQ(lines.begin()->second.size(), 2u);
}

TEST(ScalarTest, SyncsKeepsOldValueOnFailureAndTimesSyncs) {
  ObjectFixture f;
  auto scalar = NewScalar("sys", "profile.yml", *f.device, f.polling, OID("1.3.6.1.2.1.1.5.0"),
                          f.clock);
  EXPECT_EQ(scalar->Get(OID(), ""), nullptr);
  EXPECT_EQ(scalar->Count(), 0u);
  EXPECT_TRUE(scalar->Inspect().empty());
  EXPECT_EQ(ValueText(*scalar), "None");
  EXPECT_EQ(scalar->Type(), "scalar");

  // The scripted answer takes 2 s of clock time, so the value's time equals Now() after the call
  // and the elapsed counter reads 2e9.
  f.client.Scalars["1.3.6.1.2.1.1.5.0"] = Int(".1.3.6.1.2.1.1.5.0", 7);
  f.client.Took = seconds(2);
  EXPECT_TRUE(f.Sync(*scalar).empty());
  EXPECT_TRUE(scalar->WaitForSync().Fired());
  ASSERT_NE(scalar->Get(OID(), ""), nullptr);
  EXPECT_EQ(scalar->Get(OID(), "")->OID.String(), "1.3.6.1.2.1.1.5.0");
  EXPECT_EQ(scalar->Get(OID(), "")->Time, f.clock.Now());  // taken after the answer
  EXPECT_EQ(ValueText(*scalar), "7");
  EXPECT_EQ(scalar->Inspect().size(), 1u);
  // With no previous sync, the time between syncs stays 0.
  EXPECT_EQ(f.device->SnmpTimeBetweenSyncsNanos.Value(), 0);
  EXPECT_EQ(f.device->SnmpSyncTimeElapsedNanos.Value(), 2e9);

  f.clock.Advance(seconds(3));
  f.client.Failing = {"1.3.6.1.2.1.1.5.0"};
  auto errs = f.Sync(*scalar);
  ASSERT_EQ(errs.size(), 1u);
  EXPECT_EQ(errs[0].Message(), "refused 1.3.6.1.2.1.1.5.0");
  // The refused sync keeps 7 as the published value.
  EXPECT_EQ(ValueText(*scalar), "7");
  // Between the two starts: 2s of the first request and 3s of waiting.
  EXPECT_EQ(f.device->SnmpTimeBetweenSyncsNanos.Value(), 5e9);
  EXPECT_EQ(f.device->SnmpFailures.Value(), 1);
  EXPECT_EQ(f.device->SnmpSuccesses.Value(), 1);
  // Both attempts count as fetches, the failed one included.
  EXPECT_EQ(f.device->SnmpFetchCount.Value(), 2);
  EXPECT_EQ(f.Fetches("1.3.6.1.2.1.1.5.0"), 2);
}

TEST(ScalarTest, TooLongIsStrictlyLongerThanThePeriod) {
  ObjectFixture f;
  auto scalar = NewScalar("sys", "", *f.device, f.polling, OID("1.3.6.1.2.1.1.5.0"), f.clock);
  // An answer taking exactly the 10 s period is not too long; one nanosecond more is. Both syncs
  // still count as successes.
  f.client.Took = seconds(10);
  f.Sync(*scalar, seconds(10));
  EXPECT_EQ(f.device->SnmpSyncTimesTooLong.Value(), 0);
  f.client.Took = seconds(10) + nanoseconds(1);
  f.Sync(*scalar, seconds(10));
  EXPECT_EQ(f.device->SnmpSyncTimesTooLong.Value(), 1);
  EXPECT_EQ(f.device->SnmpSuccesses.Value(), 2);
}

TEST(GroupTest, SkipsNoSuchInstanceAndKeepsNoSuchObject) {
  ObjectFixture f;
  auto group = NewGroup("sys", "", *f.device, f.polling, OID("1.3.6.1.2.1.1"),
                        {OID("1.3.6.1.2.1.1.5.0"), OID("1.3.6.1.2.1.1.6.0"),
                         OID("1.3.6.1.2.1.1.7.0")},
                        f.clock);
  // All three OIDs go in one request: 5.0 answers, 6.0 answers NoSuchObject and 7.0 has no
  // scripted value. The NoSuchObject is stored and the empty 7.0 is not, so Count is 2 while all
  // three count as received.
  f.client.Scalars["1.3.6.1.2.1.1.5.0"] = Int(".1.3.6.1.2.1.1.5.0", 5);
  f.client.Scalars["1.3.6.1.2.1.1.6.0"] = {".1.3.6.1.2.1.1.6.0", Asn1BER::NoSuchObject, {}};
  EXPECT_TRUE(f.Sync(*group).empty());
  EXPECT_EQ(f.client.Requests.back().size(), 3u);
  EXPECT_EQ(group->Count(), 2u);
  EXPECT_EQ(group->Get(OID("1.3.6.1.2.1.1.7.0"), ""), nullptr);
  ASSERT_NE(group->Get(OID("1.3.6.1.2.1.1.6.0"), ""), nullptr);
  EXPECT_EQ(group->Get(OID("1.3.6.1.2.1.1.5.0"), "")->Time, f.clock.Now());
  EXPECT_EQ(f.device->SnmpOidsReceived.Value(), 3);

  // One refused OID fails the sync, and the two earlier values stay.
  f.client.Failing = {"1.3.6.1.2.1.1.5.0"};
  EXPECT_EQ(f.Sync(*group).size(), 1u);
  EXPECT_EQ(group->Count(), 2u);

  // Without specific OIDs the group is walked.
  auto walked = NewGroup("sys", "", *f.device, f.polling, OID("1.3.6.1.2.1.1"), {}, f.clock);
  // The walk returns the same OID twice, and the later value 2 is kept.
  f.client.Walks["1.3.6.1.2.1.1"] = {Int(".1.3.6.1.2.1.1.1.0", 1), Int(".1.3.6.1.2.1.1.1.0", 2)};
  EXPECT_TRUE(f.Sync(*walked).empty());
  EXPECT_EQ(ValueText(*walked), "{1.3.6.1.2.1.1.1.0: 2}");
}

const OID kIfTable("1.3.6.1.2.1.2.2");

TEST(TableTest, SplitsNamesIntoColumnAndRow) {
  ObjectFixture f;
  auto table = NewTable("if", "", *f.device, f.polling, kIfTable, {}, f.clock);
  EXPECT_TRUE(table->Indexes().empty());
  // 1.3.6.1.2.1.2.2.1.10.5.7 becomes column ...2.2.1.10 with row 5.7. The entry ...2.2.9 lies
  // directly under the table and lands under an empty column and row. The NoSuchObject entry is
  // kept as a value of row 2, making five values.
  f.client.Walks[kIfTable.String()] = {
      Int(".1.3.6.1.2.1.2.2.1.10.5.7", 1), Int(".1.3.6.1.2.1.2.2.1.10.10", 2),
      Int(".1.3.6.1.2.1.2.2.1.10.2", 3), Int(".1.3.6.1.2.1.2.2.9", 4),
      {".1.3.6.1.2.1.2.2.1.11.2", Asn1BER::NoSuchObject, {}}};
  EXPECT_TRUE(f.Sync(*table).empty());
  ASSERT_NE(table->Get(OID("1.3.6.1.2.1.2.2.1.10"), "5.7"), nullptr);
  EXPECT_NE(table->Get(OID(""), ""), nullptr);
  EXPECT_THAT(table->Indexes(), UnorderedElementsAre("5.7", "10", "2", ""));
  EXPECT_EQ(table->Count(), 5u);
  std::string text = ValueText(*table);
  // Rows in byte order: "" < "10" < "2" < "5.7".
  EXPECT_LT(text.find("10: "), text.find("2: "));
  EXPECT_LT(text.find("2: "), text.find("5.7: "));
}

// Each sync refills the cells of an earlier one: nothing of that poll may
// remain, and a value a reader still holds must not change.
TEST(TableTest, ResyncsShowOnlyTheLatestPoll) {
  ObjectFixture f;
  const OID in_octets("1.3.6.1.2.1.2.2.1.10");
  auto table = NewTable("if", "", *f.device, f.polling, kIfTable, {}, f.clock);
  auto held_as_int = [](const std::shared_ptr<const Value>& value) {
    return std::get<std::int64_t>(value->Get().first);
  };
  // The first walk repeats 10.1 with 1 then 9, so three values remain over rows 1 and 2.
  f.client.Walks[kIfTable.String()] = {
      Int(".1.3.6.1.2.1.2.2.1.10.1", 1), Int(".1.3.6.1.2.1.2.2.1.10.2", 2),
      Int(".1.3.6.1.2.1.2.2.1.16.1", 3), Int(".1.3.6.1.2.1.2.2.1.10.1", 9)};
  EXPECT_TRUE(f.Sync(*table).empty());
  // A column met twice in a row keeps the later value.
  EXPECT_EQ(table->Count(), 3u);
  EXPECT_EQ(held_as_int(table->Get(in_octets, "1")), 9);
  EXPECT_EQ(ValueText(*table),
            "{1: {1.3.6.1.2.1.2.2.1.10: 9, 1.3.6.1.2.1.2.2.1.16: 3}, 2: {1.3.6.1.2.1.2.2.1.10: 2}}");
  // held comes from the first data set; later syncs must leave it at 2.
  auto held = table->Get(in_octets, "2");

  // Each later walk yields only row 1, so row 2 and column 16 must vanish rather than carry over.
  for (std::int64_t poll : {5, 6, 7}) {
    f.client.Walks[kIfTable.String()] = {Int(".1.3.6.1.2.1.2.2.1.10.1", poll)};
    EXPECT_TRUE(f.Sync(*table).empty());
    EXPECT_EQ(table->Count(), 1u);
    EXPECT_THAT(table->Indexes(), ElementsAre("1"));
    EXPECT_EQ(table->Get(in_octets, "2"), nullptr);
    EXPECT_EQ(table->Get(OID("1.3.6.1.2.1.2.2.1.16"), "1"), nullptr);
    EXPECT_EQ(held_as_int(table->Get(in_octets, "1")), poll);
  }
  EXPECT_EQ(held_as_int(held), 2);
}

TEST(TableTest, OneFailingColumnFailsTheWholeSync) {
  ObjectFixture f;
  const std::vector<OID> columns = {OID("1.3.6.1.2.1.2.2.1.2"), OID("1.3.6.1.2.1.2.2.1.10"),
                                    OID("1.3.6.1.2.1.2.2.1.16")};
  auto table = NewTable("if", "", *f.device, f.polling, kIfTable, columns, f.clock);
  for (const OID& column : columns) {
    f.client.Walks[column.String()] = {Int("." + column.String() + ".1", 1)};
  }
  // Each column is walked on its own, and two of the three are refused.
  f.client.Failing = {"1.3.6.1.2.1.2.2.1.10", "1.3.6.1.2.1.2.2.1.16"};
  auto errs = f.Sync(*table);
  EXPECT_EQ(errs.size(), 2u);
  EXPECT_EQ(f.client.Requests.back().size(), 3u);
  EXPECT_EQ(table->Count(), 0u);
  EXPECT_FALSE(table->WaitForSync().Fired());
  // Only the column that answered counts as received, yet nothing is published and
  // fetches-succeeded stays 0.
  EXPECT_EQ(f.device->SnmpOidsReceived.Value(), 1);
  auto state = f.polling->GetStateForOID(kIfTable.String(), metrics::kPollingMetricsStateCurr);
  EXPECT_EQ(state->at("fetches-succeeded"), 0);

  f.client.Failing.clear();
  EXPECT_TRUE(f.Sync(*table).empty());
  EXPECT_EQ(table->Count(), 3u);
  EXPECT_TRUE(table->WaitForSync().Fired());
  // After a success, one refused column leaves the previous three values in place.
  f.client.Failing = {"1.3.6.1.2.1.2.2.1.2"};
  EXPECT_EQ(f.Sync(*table).size(), 1u);
  EXPECT_EQ(table->Count(), 3u);
}

TEST(ObjectsTest, WaitForSyncWaitsForEveryObject) {
  ObjectFixture f;
  Objects objects;
  auto a = NewScalar("a", "", *f.device, f.polling, OID("1.1.0"), f.clock);
  auto b = NewScalar("b", "", *f.device, f.polling, OID("1.2.0"), f.clock);
  objects.Items = {{OID("1.1.0"), a}, {OID("1.2.0"), b}};
  f.client.Scalars["1.1.0"] = Int(".1.1.0", 1);
  f.client.Scalars["1.2.0"] = Int(".1.2.0", 2);
  // a syncs before the wait starts and b after it, so the wait must also cover an object that
  // fires later.
  f.Sync(*a);
  auto [ctx, cancel] = kit::runtime::WithCancel(kit::runtime::Background());
  auto waiting = kit::runtime::SpawnFuture(objects.WaitForSync(ctx));
  f.Sync(*b);
  EXPECT_TRUE(kit::runtime::Ready(waiting, "the first sync"));
  cancel();
  // With ctx already cancelled and c never synced, the wait ends false.
  EXPECT_FALSE(Await(Objects{{{OID("9.0"), NewScalar("c", "", *f.device, f.polling, OID("9.0"),
                                                         f.clock)}}}
                           .WaitForSync(ctx)));
}

}  // namespace
}  // namespace zendor::snmp
