/*
 * Tests the join table against a simulated agent replayed from kRecords through a client pool. A
 * recording client sits in front of the pool: it notes each walk and GET as text and can refuse
 * GETs of chosen columns. Each test builds tables through JoinFixture::Make and drives one sync at
 * a time with Poll. It then checks the requests made, the error texts, the published cells, the
 * device and polling counters and the captured log lines.
 */
#include "snmp/join/table.h"

#include <algorithm>
#include <functional>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kit/metrics/manager.h"
#include "lib/kit/runtime/io.h"
#include "lib/kit/runtime/manual_clock.h"
#include "lib/kit/runtime/testing/wait_for.h"
#include "logger/testing/capture_writer.h"
#include "snmp/client/pool.h"
#include "snmp/snmprec/reader.h"
#include "snmp/snmprec/simulated_creator.h"

namespace zendor::snmp::join {
namespace {

using kit::runtime::Await;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// Recorded OIDs sit under kBase; requests are noted without it.
const std::string kBase = "1.3.6.1.4.1.99.";
// No record sits under kTable; it only names the join table, and Fetches reads the polling
// counters kept under this OID.
const OID kTable(kBase + "9");
// Each index column sends the join down a different path. kIntIndex holds 10 and 20, kMixedIndex
// holds 5 and the text eth0, and kCounterIndex holds a value the index step refuses. kDottedIndex
// holds 5 and the text 10.0.0.1. kC2 and kC4 have rows 10 and 20, kC3 only row 10, and kC5 has
// rows 5 and 10.0.0.1.
const std::string kIntIndex = kBase + "1.1", kMixedIndex = kBase + "1.2",
                  kCounterIndex = kBase + "1.3", kDottedIndex = kBase + "1.4",
                  kC2 = kBase + "2.2", kC3 = kBase + "2.3",
                  kC4 = kBase + "2.4", kC5 = kBase + "3.5";

// Snmprec lines give an OID, a type and a value separated by bars. Row 20 of kC3 is left out, so a
// GET of it comes back empty.
const char kRecords[] =
    "1.3.6.1.2.1.1.3.0|67|100\n"
    "1.3.6.1.4.1.99.1.1.1|2|10\n"
    "1.3.6.1.4.1.99.1.1.2|2|20\n"
    "1.3.6.1.4.1.99.1.2.1|2|5\n"
    "1.3.6.1.4.1.99.1.2.2|4|eth0\n"
    "1.3.6.1.4.1.99.1.3.1|65|3\n"
    "1.3.6.1.4.1.99.1.4.1|2|5\n"
    "1.3.6.1.4.1.99.1.4.2|4|10.0.0.1\n"
    "1.3.6.1.4.1.99.2.2.10|4|ten\n"
    "1.3.6.1.4.1.99.2.2.20|4|twenty\n"
    "1.3.6.1.4.1.99.2.3.10|2|100\n"
    "1.3.6.1.4.1.99.2.4.10|2|7\n"
    "1.3.6.1.4.1.99.2.4.20|2|8\n"
    "1.3.6.1.4.1.99.3.5.5|2|55\n"
    "1.3.6.1.4.1.99.3.5.10.0.0.1|2|48\n";

// For notes only: 1.3.6.1.4.1.99.2.2.10 becomes 2.2.10, and an OID outside kBase is kept whole.
std::string Short(const std::string& oid) {
  return oid.starts_with(kBase) ? oid.substr(kBase.size()) : oid;
}

// The request door over a replaying pool that notes every request and
// refuses GETs of failing columns without asking the pool.
class RecordingClient : public Client {
 public:
  // A test may swap this pool mid-run to change what the agent answers; later calls go to the new
  // pool.
  std::shared_ptr<Client> Pool;
  std::vector<std::string> Requests;
  // Column prefixes; a GET is refused when any of its OIDs starts with one of these plus a dot, so
  // kC4 refuses 2.4.10 but not an OID under 2.40.
  std::set<std::string> FailingColumns;
  // Runs as a walk is asked for.
  std::function<void()> DuringWalk;

  // Get and WalkAll pass straight to the pool unnoted, so the expected request lists hold only
  // GetAll and Walk calls.
  Task<GetReply> Get(OID oid) override {
    auto call = Pool->Get(std::move(oid));
    GetReply reply = co_await std::move(call);
    co_return reply;
  }
  // The request is noted before the check, so a refused GET still shows in the list. The pool
  // never sees a refused GET, and its error text, such as refused 2.4, is compared exactly by the
  // tests.
  Task<Reply> GetAll(OID table, std::vector<OID> oids, Collector collect) override {
    std::string note = "get";
    for (const OID& oid : oids) note += " " + Short(oid.String());
    Requests.push_back(note);
    for (const OID& oid : oids) {
      for (const std::string& column : FailingColumns) {
        if (!oid.String().starts_with(column + ".")) continue;
        Reply refused;
        refused.Metrics.SourceOID = table.String();
        refused.Err = kit::errors::Errorf("refused {}", Short(column));
        co_return refused;
      }
    }
    auto call = Pool->GetAll(std::move(table), std::move(oids), std::move(collect));
    Reply reply = co_await std::move(call);
    co_return reply;
  }
  // DuringWalk runs after the pool's walk call is made and before its reply is awaited, so a test
  // can change the table while its sync is inside the index step.
  Task<Reply> Walk(OID table, OID oid, Collector collect) override {
    Requests.push_back("walk " + Short(oid.String()));
    auto call = Pool->Walk(std::move(table), std::move(oid), std::move(collect));
    if (DuringWalk) DuringWalk();
    Reply reply = co_await std::move(call);
    co_return reply;
  }
  Task<WalkAllReply> WalkAll(OID table, std::vector<OID> oids, Collector collect) override {
    auto call = Pool->WalkAll(std::move(table), std::move(oids), std::move(collect));
    WalkAllReply reply = co_await std::move(call);
    co_return reply;
  }
};

// Destruction cancels ctx, stops every pool made by NewPool and puts the global log level back to
// Info.
struct JoinFixture {
  JoinFixture() {
    std::tie(ctx, cancel) = kit::runtime::WithCancel(kit::runtime::Background());
    client.Pool = NewPool(kRecords);
    manager = kit::metrics::NewManager();
    device = *metrics::NewSnmpDeviceMetrics(*manager, {{"device_name", "dev"}});
    // The tables' debug lines are checked; the set-up above stays quiet.
    logger::SetGlobalLevel(logger::Level::Debug);
  }
  ~JoinFixture() {
    cancel();
    for (const auto& pool : pools) Await(pool->Stop());
    logger::SetGlobalLevel(logger::Level::Info);
  }

  // Each call parses the records into a new simulated device and starts a one-worker pool over it.
  // The creator and pool stay in the fixture until teardown stops them.
  std::shared_ptr<Client> NewPool(std::string_view records) {
    auto parsed = snmprec::ParseSnmprec(records, "dev.snmprec", {}, {});
    creators.push_back(std::make_unique<snmprec::SimulatedDataClientCreator>(
        std::make_shared<const common::ParsedOIDs>(std::move(*parsed))));
    config::snmp_client::Config config;
    config.Workers = 1;
    config.MaxOids = 10;
    config.MaxRepetitions = 5;
    pools.push_back(
        *Await(client::NewPool(ctx, config, *creators.back(), clock, nullptr, "dev", "")));
    return pools.back();
  }

  // A join over index with groups of (name, columns, refresh count).
  std::shared_ptr<Table> Make(
      const std::string& index, std::int64_t refresh,
      const std::vector<std::tuple<std::string, std::vector<std::string>, std::int64_t>>& groups,
      std::optional<std::vector<std::string>> filter = std::nullopt) {
    config::Join join;
    join.Index = index;
    join.Refresh.Index = refresh;
    join.IndexFilter = std::move(filter);
    // Each group's refresh count is stored by name beside its columns; NewTable fails for a group
    // whose count is missing or not an integer.
    for (const auto& [name, columns, count] : groups) {
      join.Group[name] = columns;
      join.Refresh.Group->Store(name, count);
    }
    // Every table made in one test reports into the same polling metrics under kTable's OID, so
    // Fetches sums across them.
    return *NewTable("joined", "profile.yml", kTable, *device, polling, join, log, clock);
  }

  // The requests of one poll, and its errors' texts.
  std::pair<std::vector<std::string>, std::vector<std::string>> Poll(Table& table) {
    // Earlier notes are cleared so the returned list holds only this sync's requests.
    client.Requests.clear();
    auto errs = Await(table.Sync(client, std::chrono::seconds(60), log));
    std::vector<std::string> texts;
    for (const auto& err : errs) texts.push_back(err.Message());
    return {client.Requests, texts};
  }

  std::string Cell(const Table& table, const std::string& column, const std::string& index) {
    auto value = table.Get(OID(column), index);
    // Gives "none" when the table holds no value in that cell.
    return value ? TypedValueText(value->Get().first) : "none";
  }

  double Fetches(const std::string& key) {
    return polling->GetStateForOID(kTable.String(), metrics::kPollingMetricsStateCurr)->at(key);
  }

  // The fields of the last entry with this message.
  nlohmann::json Logged(std::string_view message) {
    // A later match overwrites found, so the last entry wins; with no match the result stays a
    // null JSON value, which equals no expected text.
    nlohmann::json found;
    for (const std::string& entry : writer->Entries()) {
      auto line = nlohmann::json::parse(entry);
      if (line["m"] == message) found = line;
    }
    return found;
  }

  kit::runtime::ManualClock clock;
  kit::runtime::Context ctx;
  kit::runtime::CancelFunc cancel;
  std::vector<std::unique_ptr<client::Creator>> creators;
  std::vector<std::shared_ptr<client::Pool>> pools;
  RecordingClient client;
  std::shared_ptr<kit::metrics::Manager> manager;
  std::shared_ptr<metrics::SnmpDeviceMetrics> device;
  std::shared_ptr<metrics::PollingMetrics> polling = metrics::NewPollingMetrics();
  // Collects each log line as JSON text for Logged; log writes here and is handed to every table
  // and sync.
  std::shared_ptr<logger::CaptureWriter> writer = std::make_shared<logger::CaptureWriter>();
  logger::Logger log = logger::Logger::New(writer);
};

// Ready(count) is due on the first tick and then on every count-th tick after it; counts of 0 and
// 1 are due every time. With 3 the due ticks are 1, 4 and 7.
TEST(ReadyTest, FirstTickAndEveryCountthAreDue) {
  struct Case {
    std::int64_t count;
    std::vector<bool> due;
  } cases[] = {
      {0, {true, true, true, true}},
      {1, {true, true, true, true}},
      {2, {true, false, true, false, true}},
      {3, {true, false, false, true, false, false, true}},
  };
  for (const Case& c : cases) {
    Ready ready(c.count);
    std::vector<bool> due;
    for (std::size_t i = 0; i < c.due.size(); ++i) due.push_back(ready.Tick());
    EXPECT_EQ(due, c.due) << "count " << c.count;
  }
}

TEST(JoinTableTest, IndexAndGroupsRefreshOnTheirOwnCounts) {
  JoinFixture f;
  // The walk, at index count 3, is due on polls 1, 4 and 7. Group a, at count 1, is fetched every
  // poll, and b, at count 2, on polls 1, 3, 5 and 7.
  auto table = f.Make(kIntIndex, 3, {{"a", {kC2, kC3}, 1}, {"b", {kC4}, 2}});
  EXPECT_EQ(table->Type(), "join-table");
  EXPECT_THAT(table->Indexes(), IsEmpty());

  // A group's GET lists its OIDs row by row: both of a's columns for row 10, then both for row 20.
  const std::string a = "get 2.2.10 2.3.10 2.2.20 2.3.20", b = "get 2.4.10 2.4.20";
  const std::vector<std::vector<std::string>> want = {
      {"walk 1.1", a, b}, {a}, {a, b}, {"walk 1.1", a}, {a, b}, {a}, {"walk 1.1", a, b}};
  for (std::size_t poll = 0; poll < want.size(); ++poll) {
    auto [requests, errs] = f.Poll(*table);
    EXPECT_EQ(requests, want[poll]) << "poll " << poll + 1;
    EXPECT_THAT(errs, IsEmpty());
    f.clock.Advance(std::chrono::seconds(1));
  }

  EXPECT_TRUE(table->WaitForSync().Fired());
  EXPECT_THAT(table->Indexes(), UnorderedElementsAre("10", "20"));
  EXPECT_EQ(f.Cell(*table, kC2, "10"), "ten");
  EXPECT_EQ(f.Cell(*table, kC3, "10"), "100");
  EXPECT_EQ(f.Cell(*table, kC4, "20"), "8");
  // NoSuchInstance leaves the cell empty and is listed.
  EXPECT_EQ(table->Get(OID(kC3), "20"), nullptr);
  // Five values: row 10 has kC2, kC3 and kC4, and row 20 only kC2 and kC4.
  EXPECT_EQ(table->Count(), 5u);
  EXPECT_EQ(f.Logged("done syncing groups")["nosuchinstance"], "[\"a: " + kC3 + ".20\"]");
  // Poll 7 fetched the index, a and b together, so all five values share one collection second and
  // Inspect has a single key.
  ASSERT_EQ(table->Inspect().size(), 1u);
  EXPECT_EQ(table->Inspect().begin()->second.size(), 5u);

  // 3 index walks, 7 fetches of a and 4 of b.
  EXPECT_EQ(f.device->SnmpFetchCount.Value(), 14);
  // Successes count syncs, not requests: seven polls give seven.
  EXPECT_EQ(f.device->SnmpSuccesses.Value(), 7);
  EXPECT_EQ(f.Fetches("fetches-succeeded"), 14);
}

TEST(JoinTableTest, StringIndexIsTheInstanceSuffix) {
  JoinFixture f;
  auto table = f.Make(kDottedIndex, 1, {{"x", {kC5}, 1}});
  auto [requests, errs] = f.Poll(*table);
  EXPECT_THAT(errs, IsEmpty());
  EXPECT_THAT(requests, ElementsAre("walk 1.4", "get 3.5.5 3.5.10.0.0.1"));
  EXPECT_THAT(table->Indexes(), UnorderedElementsAre("5", "10.0.0.1"));
  EXPECT_EQ(f.Cell(*table, kC5, "5"), "55");
  EXPECT_EQ(f.Cell(*table, kC5, "10.0.0.1"), "48");

  // A text that is no OID suffix fails the group before any GET.
  auto named = f.Make(kMixedIndex, 1, {{"x", {kC5}, 1}});
  auto [named_requests, named_errs] = f.Poll(*named);
  // The walk itself succeeds; only the group step fails, so nothing is published.
  EXPECT_THAT(named_requests, ElementsAre("walk 1.2"));
  EXPECT_THAT(named_errs,
              ElementsAre("index \"eth0\" of group x gives no valid OID: " + kC5 + ".eth0"));
  EXPECT_FALSE(named->WaitForSync().Fired());
}

TEST(JoinTableTest, IndexFailuresKeepThePreviousTable) {
  JoinFixture f;
  // kCounterIndex holds a value the index step refuses, so the sync stops right after its walk.
  auto counted = f.Make(kCounterIndex, 1, {{"x", {kC5}, 1}});
  auto [requests, errs] = f.Poll(*counted);
  EXPECT_THAT(requests, ElementsAre("walk 1.3"));
  ASSERT_EQ(errs.size(), 1u);
  EXPECT_THAT(errs[0], HasSubstr("unexpected index value uint"));
  EXPECT_FALSE(counted->WaitForSync().Fired());
  // The first poll has ended all the same, and says why it failed.
  EXPECT_TRUE(counted->Polls().FirstPoll().Fired());
  EXPECT_THAT(counted->Polls().Failure(), HasSubstr("unexpected index value uint"));
  // The refused walk still counts as a fetch, but not as a successful one.
  EXPECT_EQ(f.Fetches("fetches-total"), 1);
  EXPECT_EQ(f.Fetches("fetches-succeeded"), 0);

  auto table = f.Make(kIntIndex, 1, {{"a", {kC2}, 1}});
  ASSERT_THAT(f.Poll(*table).second, IsEmpty());
  // The agent no longer has the index column.
  f.client.Pool = f.NewPool("1.3.6.1.4.1.99.2.2.10|4|ten\n");
  EXPECT_THAT(f.Poll(*table).second,
              ElementsAre("the index column " + kIntIndex + " gave no rows"));
  EXPECT_EQ(f.Cell(*table, kC2, "20"), "twenty");
  // There is one failure from each table's failed sync, and one success from this table's first
  // sync.
  EXPECT_EQ(f.device->SnmpFailures.Value(), 2);
  EXPECT_EQ(f.device->SnmpSuccesses.Value(), 1);
}

TEST(JoinTableTest, FixedIndexIsNeverWalked) {
  JoinFixture f;
  // A fixed row 20 replaces the walk: NewTable logs the filter, and every poll GETs only that row.
  auto table = f.Make(kIntIndex, 1, {{"a", {kC2}, 1}}, std::vector<std::string>{"20"});
  EXPECT_EQ(f.Logged("NewTable sets index filter")["filter"], "[\"20\"]");
  EXPECT_TRUE(table->Index().IsFiltered());
  for (int poll = 0; poll < 2; ++poll) {
    auto [requests, errs] = f.Poll(*table);
    EXPECT_THAT(requests, ElementsAre("get 2.2.20"));
    EXPECT_THAT(errs, IsEmpty());
  }
  EXPECT_THAT(table->Indexes(), ElementsAre("20"));

  // A fixed index that cannot name an instance is refused before any request.
  auto named = f.Make(kIntIndex, 1, {{"a", {kC2}, 1}}, std::vector<std::string>{"eth0"});
  // eth0 cannot follow kC2 as an OID suffix, so the group fails while building its request and the
  // client sees nothing.
  auto [requests, errs] = f.Poll(*named);
  EXPECT_THAT(requests, IsEmpty());
  EXPECT_THAT(errs, ElementsAre("index \"eth0\" of group a gives no valid OID: " + kC2 + ".eth0"));

  // An empty filter fixes the table to no rows: nothing is asked for.
  auto none = f.Make(kIntIndex, 1, {{"a", {kC2}, 1}}, std::vector<std::string>{});
  EXPECT_TRUE(none->Index().IsFiltered());
  EXPECT_EQ(f.Logged("NewTable sets index filter")["filter"], "[]");
  // Nothing is requested, yet the sync succeeds and publishes an empty table.
  auto [none_requests, none_errs] = f.Poll(*none);
  EXPECT_THAT(none_requests, IsEmpty());
  EXPECT_THAT(none_errs, IsEmpty());
  EXPECT_TRUE(none->WaitForSync().Fired());
  EXPECT_THAT(none->Indexes(), IsEmpty());
}

// A filter set on a running table fixes the rows of its next poll, and every
// group is fetched for them whatever its countdown; taking the filter out
// walks the index at once.
TEST(JoinTableTest, AnIndexFilterReachesTheNextPoll) {
  JoinFixture f;
  // Counted from the first poll, the walk would next be due on poll 4 and a on poll 3. Yet poll 2
  // GETs row 20 and poll 5 walks the index.
  auto table = f.Make(kIntIndex, 3, {{"a", {kC2}, 2}});
  ASSERT_THAT(f.Poll(*table).second, IsEmpty());
  struct Step {
    std::string name;
    std::optional<std::vector<std::string>> filter;
    std::vector<std::string> requests;
    std::vector<std::string> rows;
  };
  const std::vector<Step> steps = {
      {"one row", std::vector<std::string>{"20"}, {"get 2.2.20"}, {"20"}},
      {"another row", std::vector<std::string>{"10"}, {"get 2.2.10"}, {"10"}},
      {"no rows", std::vector<std::string>{}, {}, {}},
      {"no filter", std::nullopt, {"walk 1.1", "get 2.2.10 2.2.20"}, {"10", "20"}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    table->SetIndexFilter(step.filter);
    auto [requests, errs] = f.Poll(*table);
    EXPECT_EQ(requests, step.requests);
    EXPECT_THAT(errs, IsEmpty());
    auto rows = table->Indexes();
    // Sorted first, so the check does not rest on the order Indexes returns.
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, step.rows);
  }
}

// A filter set while a sync waits for the index walk: that sync asks for no
// group and publishes nothing, the next asks for the filtered rows.
TEST(JoinTableTest, AFilterSetDuringASyncSupersedesIt) {
  JoinFixture f;
  auto table = f.Make(kIntIndex, 1, {{"a", {kC2}, 1}});
  // The filter is set from inside the walk, after this sync began without one.
  f.client.DuringWalk = [&] { table->SetIndexFilter(std::vector<std::string>{"10"}); };
  auto [requests, errs] = f.Poll(*table);
  EXPECT_THAT(requests, ElementsAre("walk 1.1"));
  EXPECT_THAT(errs, IsEmpty());
  // A superseded sync reports no error, yet the first-sync signal stays unfired because nothing
  // was published.
  EXPECT_FALSE(table->WaitForSync().Fired());

  f.client.DuringWalk = nullptr;
  auto [next, next_errs] = f.Poll(*table);
  // The next sync takes the new filter: no walk, only row 10.
  EXPECT_THAT(next, ElementsAre("get 2.2.10"));
  EXPECT_THAT(next_errs, IsEmpty());
  EXPECT_THAT(table->Indexes(), ElementsAre("10"));
}

TEST(JoinTableTest, FailingGroupKeepsDataAndSkipsTheRest) {
  JoinFixture f;
  auto table = f.Make(kIntIndex, 1, {{"a", {kC2}, 1}, {"b", {kC4}, 1}, {"c", {kC3}, 1}});
  // The first poll stores five values: two rows each of kC2 and kC4, and row 10 of kC3.
  ASSERT_THAT(f.Poll(*table).second, IsEmpty());
  EXPECT_EQ(table->Count(), 5u);

  f.client.FailingColumns = {kC4};
  auto [requests, errs] = f.Poll(*table);
  // b's GET is refused, and c, which comes after it, is never asked for.
  EXPECT_THAT(requests, ElementsAre("walk 1.1", "get 2.2.10 2.2.20", "get 2.4.10 2.4.20"));
  EXPECT_THAT(errs, ElementsAre("refused 2.4"));
  // The failed sync publishes nothing, so the first poll's five values, b's included, stay
  // readable.
  EXPECT_EQ(table->Count(), 5u);
  EXPECT_EQ(f.Cell(*table, kC4, "10"), "7");
  EXPECT_EQ(f.Logged("failed to sync group")["group"], "b");
  EXPECT_EQ(f.device->SnmpFailures.Value(), 1);
  // Both polls: the walk and a; then b only in the first and the failed b.
  EXPECT_EQ(f.Fetches("fetches-total"), 7);
  // The first poll makes 4 fetches (walk, a, b, c) and the second 3 (walk, a, refused b), 7 in
  // all. Only the refused GET failed, leaving 6.
  EXPECT_EQ(f.Fetches("fetches-succeeded"), 6);

  // A first poll that fails in a group has ended too, and says why.
  auto failing = f.Make(kIntIndex, 1, {{"b", {kC4}, 1}});
  // With no earlier data, the first poll still ends, and its recorded failure is the group's error
  // text.
  EXPECT_THAT(f.Poll(*failing).second, ElementsAre("refused 2.4"));
  EXPECT_TRUE(failing->Polls().FirstPoll().Fired());
  EXPECT_EQ(failing->Polls().Failure(), "refused 2.4");
}

TEST(JoinTableTest, EveryGroupNeedsAnIntegerRefreshCount) {
  JoinFixture f;
  config::Join join;
  join.Index = kIntIndex;
  // b has columns but no refresh count, so NewTable fails and names it.
  join.Group = {{"a", {kC2}}, {"b", {kC3}}};
  join.Refresh.Group->Store("a", std::int64_t{1});
  auto missing = NewTable("joined", "", kTable, *f.device, f.polling, join, f.log, f.clock);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "missing refresh count for b");

  // A count that is present but is a string is reported as invalid rather than missing.
  join.Refresh.Group->Store("b", std::string("often"));
  auto invalid = NewTable("joined", "", kTable, *f.device, f.polling, join, f.log, f.clock);
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().Message(), "invalid refresh count for b");
}

}  // namespace
}  // namespace zendor::snmp::join
