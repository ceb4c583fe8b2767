/*
 * Tests reports end to end against tables synced from a scripted SNMP client on a manual clock.
 * The fixture owns the polled objects, the device state and the script engine, so each test builds
 * tables, then the report, then runs it with Execute at one fixed time. Helpers build configured
 * fields and reports and render each record as "label=value " text. The cases cover row combining,
 * device facts, sample hold-back and pruning, value forms, device id hashes, construction errors,
 * process and execute scripts, and gNMI publication hold-back through a fake bridge.
 */
#include "report/report.h"

#include <map>

#include <gtest/gtest.h>

#include "config/field_value.h"
#include "kit/metrics/manager.h"
#include "lib/kit/runtime/testing/wait_for.h"
#include "logger/testing/capture_writer.h"
#include "probe/probe_statistics.h"
#include "script/bridge.h"
#include "snmp/scalar.h"
#include "snmp/table.h"
#include "snmp/testing/scripted_client.h"

namespace zendor::report {
namespace {

using namespace std::chrono_literals;
using snmplib::Asn1BER;
using snmplib::Variable;

// Polled objects synced from fixed walks, and the state a run reads.
struct Fixture {
  // The client and the interval factory share the manual clock, so collection times follow
  // clock.Now() and advance only when a test advances the clock.
  Fixture() : client(clock), intervals(ticker::NewIntervalFactory(
                                 std::make_shared<ticker::DefaultRandomizer>(), clock)) {
    manager = kit::metrics::NewManager();
    device = *metrics::NewSnmpDeviceMetrics(*manager, {{"device_name", "dev"}});
    state.Device = NewDevice("r1", "192.0.2.1", "12345678");
  }

  // A table of column table.1.1 whose rows are 1..rows, each holding its
  // row number; synced unless rows is negative.
  void AddTable(const std::string& table, int rows) {
    std::vector<int> numbers;
    for (int row = 1; row <= rows; ++row) numbers.push_back(row);
    // A negative count gives an empty number list and no sync. A count of zero gives a synced
    // table with no rows.
    AddTable(table, numbers, rows >= 0);
  }
  // As above, the rows numbered as given, in that order.
  void AddTable(const std::string& table, const std::vector<int>& rows, bool synced = true) {
    // The table is registered in state.Objects even when it is never synced.
    auto object = snmp::NewTable(table, "", *device, polling, snmp::OID(table), {}, clock);
    state.Objects.Items[snmp::OID(table)] = object;
    if (!synced) return;
    for (int row : rows) {
      client.Walks[table].push_back(
          Variable{"." + table + ".1.1." + std::to_string(row), Asn1BER::Integer, row});
    }
    // Sync must finish with no errors for the table to hold its rows.
    EXPECT_TRUE(kit::runtime::Await(object->Sync(client, 60s, logger::Logger())).empty());
  }

  std::unique_ptr<Report> NewReport(const config::Report& configured,
                                    logger::Logger log = logger::Logger()) {
    // New resolves field OIDs against state.Objects now, so tables must be added before the report
    // is built.
    auto report = New(configured, engine, state.Objects, std::move(log), intervals);
    EXPECT_TRUE(report) << report.error().Message();
    return report ? std::move(*report) : nullptr;
  }

  std::vector<record::Record> Run(Report& report) {
    auto records = report.Execute(kit::runtime::Background(), state, at);
    EXPECT_TRUE(records) << records.error().Message();
    // A failed run is recorded by the expectation above and yields no records, so later assertions
    // see an empty vector.
    return records ? *records : std::vector<record::Record>{};
  }

  kit::runtime::ManualClock clock;
  snmp::testing::ScriptedClient client;
  std::shared_ptr<kit::metrics::Manager> manager;
  std::shared_ptr<metrics::SnmpDeviceMetrics> device;
  std::shared_ptr<metrics::PollingMetrics> polling = metrics::NewPollingMetrics();
  ticker::IntervalFactory intervals;
  script::Engine engine;
  State state;
  // The report's run time, kept apart from the clock, so record times and field collection times
  // can be told apart.
  const std::chrono::system_clock::time_point at{1700000000s};
};

template <class V>
std::shared_ptr<config::Field> MakeField(std::string label, std::shared_ptr<V> value,
                                         bool metric = true, std::string tweak = "") {
  auto field = std::make_shared<config::Field>();
  field->Label = std::move(label);
  field->Value = std::move(value);
  // Metric defaults to true, so columns take part in hold-back unless a test says otherwise.
  field->Metric = metric;
  field->Tweak.Kind = std::move(tweak);
  return field;
}

std::shared_ptr<config::Field> Column(std::string label, const std::string& table,
                                      std::string tweak = "") {
  auto value = std::make_shared<config::TableValue>();
  value->Table = table;
  // Column table.1.1 is the one AddTable's walks fill.
  value->Value = table + ".1.1";
  return MakeField(std::move(label), value, true, std::move(tweak));
}

template <class V>
std::shared_ptr<config::Field> Fact(const std::string& key, bool metric = false) {
  auto value = std::make_shared<V>();
  // The key splits at its first dot: "ping.rtt.min" gives group "ping" and value "rtt.min", and
  // "device.online.valid" gives "device" and "online.valid".
  value->Group = key.substr(0, key.find('.'));
  value->Value = key.substr(key.find('.') + 1);
  return MakeField(key, value, metric);
}

config::Report MakeReport(std::vector<std::shared_ptr<config::Field>> fields,
                          std::vector<std::pair<std::string, std::string>> combine = {}) {
  config::Report report;
  report.Name = "if";
  // A nonzero period keeps the interval valid, so New does not fail on it.
  report.Interval.Period = 60s;
  for (auto& field : fields) report.Fields.Items.push_back(std::move(field));
  for (auto& [table, index] : combine) {
    report.Combine.Items.push_back(
        std::make_shared<config::CombineIndex>(config::CombineIndex{table, table, index}));
  }
  return report;
}

// The labels of each record's fields with their values, one text per record.
std::vector<std::string> Rows(const std::vector<record::Record>& records) {
  std::vector<std::string> rows;
  for (const auto& record : records) {
    std::string text;
    for (const auto& field : record.Fields) {
      // std::get throws for any other alternative, so Rows fits only reports whose fields all hold
      // 64-bit signed integers, as the Integer walks give.
      text += field.Label + "=" + std::to_string(std::get<std::int64_t>(field.Value)) + " ";
    }
    rows.push_back(text);
  }
  return rows;
}

const std::string kA = "1.3.6.1.4.1.1.1";
const std::string kB = "1.3.6.1.4.1.1.2";

TEST(ExecuteTest, RowsOfCombinedTables) {
  struct Case {
    std::string name;
    std::vector<std::shared_ptr<config::Field>> fields;
    std::vector<std::pair<std::string, std::string>> combine;
    std::vector<std::string> want;
  };
  // kA has 5 rows and kB has 3. Each case's want lists the records expected in order, with fields
  // in report order.
  const std::vector<Case> cases = {
      {"longer list first: the shorter one's name comes last and sets the count",
       {Column("a", kA), Column("b", kB)},
       {{kA, "ia"}, {kB, "ib"}},
       {"a=1 b=1 ", "a=2 b=2 ", "a=3 b=3 "}},
      {"shorter list first: rows past its end lack its fields",
       {Column("b", kB), Column("a", kA)},
       {{kA, "ia"}, {kB, "ib"}},
       {"b=1 a=1 ", "b=2 a=2 ", "b=3 a=3 ", "a=4 ", "a=5 "}},
      {"tables left out of combine share the empty name: the first one's rows",
       {Column("b", kB), Column("a", kA)},
       {},
       {"b=1 a=1 ", "b=2 a=2 ", "b=3 a=3 "}},
      {"one index name for both tables",
       {Column("a", kA), Column("b", kB)},
       {{kA, "i"}, {kB, "i"}},
       {"a=1 b=1 ", "a=2 b=2 ", "a=3 b=3 ", "a=4 ", "a=5 "}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    // Each table's cell holds its row number, so a field's value shows which row of its table it
    // was read from.
    f.AddTable(kA, 5);
    f.AddTable(kB, 3);
    auto report = f.NewReport(MakeReport(c.fields, c.combine));
    ASSERT_NE(report, nullptr);
    auto records = f.Run(*report);
    EXPECT_EQ(Rows(records), c.want);
    for (const auto& record : records) {
      EXPECT_EQ(record.Name, "if");
      EXPECT_EQ(record.Time, f.at);
      // The expected hash of device id "12345678", the fixture's id; DeviceIdHashOfEveryRecord
      // checks the same pair.
      EXPECT_EQ(record.DeviceIdHash, -1861353340);
      EXPECT_FALSE(record.ShouldDrop);
      // No clock advance happens between sync and run, so every field's collection time equals the
      // current clock time.
      for (const auto& field : record.Fields) EXPECT_EQ(field.Time, f.clock.Now());
    }
  }
}

// A combined table read at the rows of another, its own rows in another order
// and with one missing: each field still finds its row's cell.
TEST(ExecuteTest, CombinedTableInAnotherRowOrder) {
  Fixture f;
  f.AddTable(kA, 5);
  // kB lacks row 2 and lists its rows out of order. The second record therefore has only a, and
  // the other rows still pair equal numbers.
  f.AddTable(kB, std::vector<int>{4, 1, 5, 3});
  auto report = f.NewReport(
      MakeReport({Column("a", kA), Column("b", kB)}, {{kA, "i"}, {kB, "i"}}));
  ASSERT_NE(report, nullptr);
  EXPECT_EQ(Rows(f.Run(*report)),
            (std::vector<std::string>{"a=1 b=1 ", "a=2 ", "a=3 b=3 ", "a=4 b=4 ", "a=5 b=5 "}));
}

TEST(ExecuteTest, RecordCountWithoutRowsOrWithoutTables) {
  Fixture f;
  f.AddTable(kA, -1);
  // A synced row list is empty when the table is not synced, so even a report with a fact field
  // yields no records.
  auto unsynced = f.NewReport(MakeReport({Column("a", kA), Fact<config::ConfigValue>("device.name")}));
  ASSERT_NE(unsynced, nullptr);
  EXPECT_TRUE(f.Run(*unsynced).empty());

  // A table the device never created reads as a table without rows.
  auto missing = f.NewReport(MakeReport({Column("b", kB)}));
  ASSERT_NE(missing, nullptr);
  EXPECT_TRUE(f.Run(*missing).empty());

  // With no table fields, the report yields exactly one record of facts.
  auto facts = f.NewReport(MakeReport({Fact<config::ConfigValue>("device.name")}));
  ASSERT_NE(facts, nullptr);
  auto records = f.Run(*facts);
  ASSERT_EQ(records.size(), 1u);
  ASSERT_EQ(records[0].Fields.size(), 1u);
  EXPECT_EQ(records[0].Fields[0].Value, record::Value(std::string("r1")));
}

TEST(ExecuteTest, DeviceFacts) {
  Fixture f;
  probe::ProbeStatistics ping;
  ping.PacketLoss = 0.25;
  ping.PacketsSent = 4;
  // Times truncate to whole microseconds: 1999ns gives 1, 5000999ns gives 5000, 2500000ns gives
  // 2500, and 999ns gives 0.
  ping.MinRtt = 1999ns;
  ping.MaxRtt = 5000999ns;
  ping.AvgRtt = 2500000ns;
  ping.StdDevRtt = 999ns;
  f.state.Device.Ping->store(std::make_shared<const probe::ProbeStatistics>(ping));
  // Online is true but OnlineIsValid is not set, so the first check sees no "device.online" status
  // field.
  f.state.Device.Online->store(true);
  auto configured = MakeReport({
      Fact<config::ConfigValue>("device.id"), Fact<config::ConfigValue>("device.host"),
      Fact<config::ConfigValue>("device.name"), Fact<config::ConfigValue>("device.online"),
      Fact<config::StatusValue>("ping.loss"), Fact<config::StatusValue>("ping.sent"),
      Fact<config::StatusValue>("ping.rtt.min"), Fact<config::StatusValue>("ping.rtt.max"),
      Fact<config::StatusValue>("ping.rtt.avg"), Fact<config::StatusValue>("ping.rtt.stdev"),
      Fact<config::StatusValue>("device.online"), Fact<config::StatusValue>("device.online.valid"),
      Fact<config::StatusValue>("device.name")});
  auto report = f.NewReport(configured);
  ASSERT_NE(report, nullptr);
  EXPECT_FALSE(report->IsSuspendable());
  const std::vector<std::pair<std::string, record::Value>> want = {
      {"device.id", std::string("12345678")},
      {"device.host", std::string("192.0.2.1")},
      {"device.name", std::string("r1")},
      {"device.online", std::string()},  // not a configuration fact
      {"ping.loss", 0.25},
      {"ping.sent", std::int64_t{4}},
      {"ping.rtt.min", std::int64_t{1}},
      {"ping.rtt.max", std::int64_t{5000}},
      {"ping.rtt.avg", std::int64_t{2500}},
      {"ping.rtt.stdev", std::int64_t{0}},
      // "device.online" is left out while the flag is not known to be valid.
      {"device.online.valid", false},
      {"device.name", std::string()},  // not a status fact
  };
  auto check = [&](const std::vector<std::pair<std::string, record::Value>>& expected) {
    auto records = f.Run(*report);
    ASSERT_EQ(records.size(), 1u);
    std::vector<std::pair<std::string, record::Value>> got;
    for (const auto& field : records[0].Fields) {
      got.emplace_back(field.Label, field.Value);
      // Device facts carry the zero time point, which is also why Field::Get never holds them
      // back.
      EXPECT_EQ(field.Time, std::chrono::system_clock::time_point());
    }
    EXPECT_EQ(got, expected);
  };
  check(want);

  f.state.Device.OnlineIsValid->store(true);
  auto valid = want;
  // Index 10 is "device.online.valid". Once valid, it reads true and "device.online" is inserted
  // before it.
  valid[10].second = true;
  valid.insert(valid.begin() + 10, {"device.online", true});
  check(valid);

  EXPECT_TRUE(f.NewReport(MakeReport({Fact<config::ConfigValue>("device.id")}))->IsSuspendable());
}

// A run without a new poll holds the old sample back instead of exporting it
// again, and the delta of the next poll spans the real interval.
TEST(ExecuteTest, DeltaFieldIsAbsentOnTheFirstRunAndOldSamplesAreHeldBack) {
  Fixture f;
  f.AddTable(kA, 2);
  auto report = f.NewReport(MakeReport({Column("a", kA), Column("delta", kA, "delta")}));
  ASSERT_NE(report, nullptr);
  // The delta tweak has no previous sample on the first run, so each record holds only "a".
  auto first = f.Run(*report);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].Fields.size(), 1u);

  // No new poll means both fields' collection times are unchanged, so both are held back and the
  // records have no fields.
  auto again = f.Run(*report);
  ASSERT_EQ(again.size(), 2u);
  EXPECT_TRUE(again[0].Fields.empty());
  EXPECT_FALSE(again[1].IsExportable());

  // Rows 1 and 2 held 1 and 2 before. The new counters 10 and 7 give deltas of 10 − 1 = 9 and 7 −
  // 2 = 5.
  f.client.Walks[kA] = {Variable{"." + kA + ".1.1.1", Asn1BER::Counter64, std::uint64_t{10}},
                        Variable{"." + kA + ".1.1.2", Asn1BER::Counter64, std::uint64_t{7}}};
  // The clock advance gives the new poll a later collection time, so its values are not held back.
  f.clock.Advance(60s);
  ASSERT_TRUE(kit::runtime::Await(
      f.state.Objects.Find(snmp::OID(kA))->Sync(f.client, 60s, logger::Logger())).empty());
  auto second = f.Run(*report);
  ASSERT_EQ(second.size(), 2u);
  ASSERT_EQ(second[0].Fields.size(), 2u);
  EXPECT_EQ(second[0].Fields[1].Value, record::Value(std::uint64_t{9}));
  EXPECT_EQ(second[1].Fields[1].Value, record::Value(std::uint64_t{5}));
}

// Two fields tweaking one counter: a decrease gives one warning per field,
// each naming its field.
TEST(ExecuteTest, CounterDecreaseIsLoggedOncePerFieldNamingIt) {
  Fixture f;
  auto poll = [&](std::uint64_t counter) {
    f.client.Walks[kA] = {Variable{"." + kA + ".1.1.1", Asn1BER::Counter64, counter}};
    f.clock.Advance(60s);
    ASSERT_TRUE(kit::runtime::Await(
        f.state.Objects.Find(snmp::OID(kA))->Sync(f.client, 60s, logger::Logger())).empty());
  };
  // A synced table with no rows; poll replaces its walk with one Counter64 row.
  f.AddTable(kA, 0);
  auto writer = std::make_shared<logger::CaptureWriter>();
  auto report = f.NewReport(
      MakeReport({Column("in_d", kA, "delta"), Column("in_r", kA, "rate")}),
      logger::Logger::New(writer));
  ASSERT_NE(report, nullptr);
  // The counter drops from 18446744073709551500 to 116. The decrease logged is their difference,
  // 18446744073709551384.
  poll(18446744073709551500u);
  f.Run(*report);
  poll(116);
  f.Run(*report);
  std::vector<std::string> fields;
  for (const std::string& line : writer->Entries()) {
    const auto entry = nlohmann::json::parse(line);
    if (entry["m"] != "counter decrease") continue;
    fields.push_back(entry.value("field", ""));
    EXPECT_EQ(entry.value("decrease", std::uint64_t{0}), 18446744073709551384u);
    // The warning reports the decrease but carries no delta value.
    EXPECT_FALSE(entry.contains("delta"));
  }
  // Each field logs one warning through its own logger, in field order.
  EXPECT_EQ(fields, (std::vector<std::string>{"in_d", "in_r"}));
}

// A row gone from the table's poll is forgotten, so that churning indexes do
// not grow the field: when its index comes back it is a new row, here even
// with a collection time no later than the one exported before.
TEST(ExecuteTest, RowsGoneFromThePollAreForgotten) {
  Fixture f;
  f.AddTable(kA, 3);
  auto report = f.NewReport(MakeReport({Column("a", kA)}));
  ASSERT_NE(report, nullptr);
  // The clock stands still: every poll is collected at the same time.
  auto poll = [&](int rows) {
    f.client.Walks[kA].clear();
    for (int row = 1; row <= rows; ++row) {
      f.client.Walks[kA].push_back(
          Variable{"." + kA + ".1.1." + std::to_string(row), Asn1BER::Integer, row});
    }
    ASSERT_TRUE(kit::runtime::Await(
        f.state.Objects.Find(snmp::OID(kA))->Sync(f.client, 60s, logger::Logger())).empty());
  };
  EXPECT_EQ(Rows(f.Run(*report)), (std::vector<std::string>{"a=1 ", "a=2 ", "a=3 "}));
  poll(2);
  // Rows 1 and 2 keep their collection time and are held back, giving empty texts. Row 3 left the
  // poll, so Prune forgot it.
  EXPECT_EQ(Rows(f.Run(*report)), (std::vector<std::string>{"", ""}));
  poll(3);
  // Row 3 counts as new again and is exported, although its collection time equals the one
  // exported before.
  EXPECT_EQ(Rows(f.Run(*report)), (std::vector<std::string>{"", "", "a=3 "}));
}

TEST(ExecuteTest, FieldFlagsAndValueForms) {
  Fixture f;
  const std::string oid_table = "1.3.6.1.4.1.1.3";
  auto object = snmp::NewTable(oid_table, "", *f.device, f.polling, snmp::OID(oid_table), {}, f.clock);
  f.state.Objects.Items[snmp::OID(oid_table)] = object;
  // Row 1 of three columns: an OID, a Gauge32 and octets holding a non-text byte.
  f.client.Walks[oid_table] = {
      Variable{"." + oid_table + ".1.1.1", Asn1BER::ObjectIdentifier, std::string(".1.3.6.1")},
      Variable{"." + oid_table + ".1.2.1", Asn1BER::Gauge32, std::uint32_t{5}},
      Variable{"." + oid_table + ".1.3.1", Asn1BER::OctetString, std::string("a\x01")}};
  ASSERT_TRUE(kit::runtime::Await(object->Sync(f.client, 60s, logger::Logger())).empty());
  auto column = [&](std::string label, std::string n, bool metric) {
    auto value = std::make_shared<config::TableValue>();
    value->Table = oid_table;
    value->Value = oid_table + ".1." + n;
    return MakeField(std::move(label), value, metric);
  };
  auto hidden = column("gauge", "2", true);
  // A field that is not written still appears in the record, marked OutputDisabled.
  hidden->Output.value = config::OutputValue::kNotWritten;
  auto report = f.NewReport(MakeReport({column("oid", "1", false), hidden, column("text", "3", true)}));
  ASSERT_NE(report, nullptr);
  auto records = f.Run(*report);
  ASSERT_EQ(records.size(), 1u);
  ASSERT_EQ(records[0].Fields.size(), 3u);
  const auto& fields = records[0].Fields;
  // The OID arrives as ".1.3.6.1" and is exported as text without the leading dot.
  EXPECT_EQ(fields[0].Value, record::Value(std::string("1.3.6.1")));
  EXPECT_FALSE(fields[0].Metric);
  EXPECT_EQ(fields[0].Output, record::OutputEnabled);
  EXPECT_EQ(fields[1].Value, record::Value(std::uint64_t{5}));
  EXPECT_EQ(fields[1].Output, record::OutputDisabled);
  // Octets that are not plain text stay a byte string.
  EXPECT_EQ(fields[2].Value, record::Value(record::Bytes{"a\x01"}));
  EXPECT_TRUE(fields[2].Metric);
}

TEST(ExecuteTest, DeviceIdHashOfEveryRecord) {
  // Each id with the hash its records must carry; the empty id hashes to 0.
  const std::vector<std::pair<std::string, std::int32_t>> cases = {
      {"", 0}, {"abc", 96354}, {"12345678", -1861353340},
      // Two code points, not six bytes: 0x65E5 * 31 + 0x672C.
      {"\xE6\x97\xA5\xE6\x9C\xAC", 835047}};
  for (const auto& [id, hash] : cases) {
    Fixture f;
    // The id is read when the run starts, so setting it before the run is enough.
    f.state.Device.DeviceId = id;
    auto report = f.NewReport(MakeReport({Fact<config::ConfigValue>("device.id")}));
    ASSERT_NE(report, nullptr);
    auto records = f.Run(*report);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].DeviceIdHash, hash) << id;
  }
}

TEST(NewTest, Failures) {
  Fixture f;
  // An unknown tweak kind fails in NewField, and New prefixes the field's label.
  auto bad_tweak = MakeReport({Column("a", kA, "square")});
  auto made = New(bad_tweak, f.engine, f.state.Objects, logger::Logger(), f.intervals);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().Message(), "invalid field a: unsupported tweak square");

  auto no_period = MakeReport({Column("a", kA)});
  // A zero period makes the interval invalid. Its check comes after the fields, which are valid
  // here.
  no_period.Interval.Period = 0s;
  made = New(no_period, f.engine, f.state.Objects, logger::Logger(), f.intervals);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().Message(), "report if: invalid interval");

  const std::vector<std::pair<std::string, std::string>> scripts = {
      {"def process(r, idx)\n", "report if: invalid script: "},
      {"def other(r):\n    pass\n", "report if: missing exports"},
  };
  for (const auto& [code, want] : scripts) {
    auto scripted = MakeReport({Column("a", kA)});
    scripted.Origin = "reports/if.yml";
    scripted.Script = std::make_shared<config::Script>(config::Script{"starlark", code, "", ""});
    made = New(scripted, f.engine, f.state.Objects, logger::Logger(), f.intervals);
    ASSERT_FALSE(made) << code;
    EXPECT_EQ(made.error().Message().substr(0, want.size()), want) << made.error().Message();
  }
}

config::Report WithScript(config::Report report, std::string code) {
  // Origin and the script text are passed to the engine at compile time through Script->Placed().
  report.Origin = "reports/if.yml";
  report.Script =
      std::make_shared<config::Script>(config::Script{"starlark", std::move(code), "", ""});
  return report;
}

TEST(ScriptTest, ProcessSeesEveryRowAndItsIndexes) {
  Fixture f;
  f.AddTable(kA, 3);
  // idx maps index names to row index text, so row 2 gives the string "2", and r.append adds a
  // second field.
  auto report = f.NewReport(WithScript(MakeReport({Column("a", kA)}, {{kA, "ia"}}), R"(
def process(r, idx):
    r.append("row", idx["ia"])
    if idx["ia"] == "2":
        r.drop()
)"));
  ASSERT_NE(report, nullptr);
  // A script alone does not make a report non-suspendable; only status fields do.
  EXPECT_TRUE(report->IsSuspendable());
  auto records = f.Run(*report);
  ASSERT_EQ(records.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    ASSERT_EQ(records[i].Fields.size(), 2u);
    EXPECT_EQ(records[i].Fields[1].Value, record::Value(std::to_string(i + 1)));
    EXPECT_EQ(records[i].ShouldDrop, i == 1);
    EXPECT_EQ(records[i].DeviceIdHash, -1861353340);
  }
}

TEST(ScriptTest, ProcessFailingOnTheThirdRowFailsTheRun) {
  Fixture f;
  f.AddTable(kA, 5);
  auto report = f.NewReport(WithScript(MakeReport({Column("a", kA)}, {{kA, "ia"}}), R"(
def process(r, idx):
    if idx["ia"] == "3":
        fail("row three")
)"));
  ASSERT_NE(report, nullptr);
  // Execute is called directly because Run expects success.
  auto records = report->Execute(kit::runtime::Background(), f.state, f.at);
  ASSERT_FALSE(records);
  const std::string message = records.error().Message();
  // rfind at position 0 checks the message's prefix.
  EXPECT_EQ(message.rfind("script execution failed: ", 0), 0u) << message;
  EXPECT_NE(message.find("row three"), std::string::npos) << message;
}

TEST(ScriptTest, ExecuteBuildsTheRecordsWithHashZero) {
  Fixture f;
  f.AddTable(kA, 5);
  // execute wins over process, and the fields are not read.
  auto report = f.NewReport(WithScript(MakeReport({Column("a", kA)}), R"(
def process(r, idx):
    fail("not called")

def execute(report):
    for i in range(2):
        report.append().append("n", str(i), metric=True)
)"));
  ASSERT_NE(report, nullptr);
  auto records = f.Run(*report);
  ASSERT_EQ(records.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(records[i].Name, "if");
    EXPECT_EQ(records[i].Time, f.at);
    // Execute-mode records are built by the script, not by Read, and carry hash 0 while Name and
    // Time still come from the report.
    EXPECT_EQ(records[i].DeviceIdHash, 0);
    ASSERT_EQ(records[i].Fields.size(), 1u);
    EXPECT_EQ(records[i].Fields[0].Value, record::Value(std::to_string(i)));
  }
}

// A device whose gNMI selects give each path's publication as the test sets
// it, and the publication itself as the value; 0 reads as nothing received.
class PublishingBridge : public script::Bridge {
 public:
  script::Device GetDevice() const override { return {}; }
  void Lookup(std::string_view, scriptvalue::ScriptValueBuilder& out) const override { out.None(); }
  void PollingMetrics(scriptvalue::ScriptValueBuilder& out) const override { out.None(); }
  gnmi::tree::Publication Select(std::string_view path, bool,
                                 scriptvalue::ScriptValueBuilder& out) const override {
    auto it = published.find(std::string(path));
    // A path the test did not publish reads as publication 0, and the script sees None for it.
    const gnmi::tree::Publication publication = it == published.end() ? 0 : it->second;
    publication == 0 ? out.None() : out.Uint(publication);
    return publication;
  }

  std::map<std::string, gnmi::tree::Publication> published;
};

// An execute script's records carry no collection time: a run that read only
// gNMI samples its previous run read already is held back.
TEST(ScriptTest, ExecuteRunsThatReadNoNewPublicationAreHeldBack) {
  Fixture f;
  PublishingBridge bridge;
  // With a bridge set, Scripted records the selects of each run and compares them with the
  // previous successful run.
  f.state.Bridge = &bridge;
  auto report = f.NewReport(WithScript(MakeReport({}), R"(
load('zendor', 'source')
def execute(report):
    if source.select('boom') != None:
        fail('boom')
    a = source.select('a')
    r = report.append()
    r.append('a', str(a), metric=True)
    r.append('b', str(source.select('b')), metric=True)
)"));
  ASSERT_NE(report, nullptr);
  constexpr gnmi::tree::Publication kStanding = gnmi::tree::kStanding;
  struct Step {
    std::string name;
    gnmi::tree::Publication a, b;
    bool triggered;
    bool fails;
    std::size_t want;  // records
  };
  // Steps run in order against one report, because each step's outcome depends on the marks left
  // by the runs before it.
  const std::vector<Step> steps = {
      {"nothing received yet: no gNMI value was read", 0, 0, false, false, 1},
      {"first publication", 1, 0, false, false, 1},
      {"same publication again", 1, 0, false, false, 0},
      {"a triggered run exports what there is", 1, 0, true, false, 1},
      {"a new publication of one path", 1, 2, false, false, 1},
      {"neither path published since", 1, 2, false, false, 0},
      {"a run that fails exports nothing", 3, 2, false, true, 0},
      {"so what it read is still new", 3, 2, false, false, 1},
      {"a stream of changes only stays current", kStanding, 2, false, false, 1},
      {"while it is silent too", kStanding, 2, false, false, 1},
      {"until its stream fails: then its values are unknown", gnmi::tree::kStale, 4, false, false, 0},
      {"also on request", gnmi::tree::kStale, 5, true, false, 0},
      {"until the stream is synchronised again", kStanding, 5, false, false, 1},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    // "boom" is selected first in every run; publication 1 makes the script fail before it reads a
    // or b.
    bridge.published = {{"a", step.a}, {"b", step.b}, {"boom", step.fails ? 1 : 0}};
    f.state.Triggered = step.triggered;
    auto records = report->Execute(kit::runtime::Background(), f.state, f.at);
    if (step.fails) {
      EXPECT_FALSE(records);
      continue;
    }
    ASSERT_TRUE(records) << records.error().Message();
    // Zero records means the run was held back, not that it failed.
    EXPECT_EQ(records->size(), step.want);
  }
}

}  // namespace
}  // namespace zendor::report
