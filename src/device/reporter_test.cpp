/*
 * Tests the device reporter against one device whose table object is polled from a scripted SNMP
 * client on a manual clock. The fixture builds reporters over that table and reads what they do
 * from four places: batches from a buffered channel, log lines from a capture writer, runs and
 * sends from a recording metrics object, and their live tasks by role. Each test moves time by
 * first blocking until the reporter has the expected number of timers pending and then advancing
 * the clock. It calls Sync wherever a poll of the table should end. The tests cover scheduling
 * against polls, start delays, a full sink, triggered runs, field filtering, suspend and resume,
 * start and stop, and inspection.
 */
#include "device/reporter.h"

#include <atomic>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "config/field_value.h"
#include "kit/metrics/manager.h"
#include "lib/kit/runtime/io.h"
#include "lib/kit/runtime/manual_clock.h"
#include "lib/kit/runtime/testing/tasks.h"
#include "lib/kit/runtime/testing/wait_for.h"
#include "lib/starlark/starlark.h"
#include "logger/testing/capture_writer.h"
#include "metrics/snmp_device_metrics.h"
#include "report/report.h"
#include "snmp/table.h"
#include "snmp/testing/scripted_client.h"
#include "ticker/delay.h"

namespace zendor::device {
namespace {

using namespace std::chrono_literals;
namespace runtime = kit::runtime;
using runtime::Await;
using snmplib::Asn1BER;
using snmplib::Variable;

// OID prefix of the test table; the walk answers under kTable.1.<column>.<row>.
const std::string kTable = "1.3.6.1.4.1.1.1";

// What the reporter told its metrics.
struct RecordedMetrics : metrics::ReportingMetricsUpdates {
  // One UpdateSendMetrics call, kept in call order.
  struct Send {
    std::int64_t metrics, suppressed;  // metric fields
    bool overflowed;
  };
  // Only the failed flag of each run is kept, so Runs().size() counts runs and its values tell
  // which failed.
  void UpdateReportSuccessDuration(std::chrono::nanoseconds, bool failed) override {
    std::lock_guard lock(mu);
    runs.push_back(failed);
  }
  void UpdateSendMetrics(std::chrono::nanoseconds, std::int64_t metrics, std::int64_t suppressed,
                         bool overflowed) override {
    std::lock_guard lock(mu);
    sends.push_back({metrics, suppressed, overflowed});
  }
  // Returns a copy taken under the lock, because reporter tasks append from other threads while
  // the test reads.
  std::vector<Send> Sends() const {
    std::lock_guard lock(mu);
    return sends;
  }
  std::vector<bool> Runs() const {
    std::lock_guard lock(mu);
    return runs;
  }
  // Guards runs and sends; mutable so the const readers can lock it.
  mutable std::mutex mu;
  std::vector<bool> runs;
  std::vector<Send> sends;
};

// A field reading one column of kTable; metric = false makes it a tag-only field, which the "tags
// only" case sends nothing for.
std::shared_ptr<config::Field> Column(std::string label, std::string column, bool metric = true) {
  auto value = std::make_shared<config::TableValue>();
  value->Table = kTable;
  value->Value = std::move(column);
  auto field = std::make_shared<config::Field>();
  field->Label = std::move(label);
  field->Value = std::move(value);
  field->Metric = metric;
  return field;
}

// Splits the key at its first dot, e.g. "device.online.valid" gives Group "device" and Value
// "online.valid". The whole key is the label. With no dot, find gives npos: substr(0, npos) is the
// whole key, and npos + 1 wraps to 0, so Value is the whole key too.
std::shared_ptr<config::Field> Status(std::string key) {
  auto value = std::make_shared<config::StatusValue>();
  value->Group = key.substr(0, key.find('.'));
  value->Value = key.substr(key.find('.') + 1);
  auto field = std::make_shared<config::Field>();
  field->Label = std::move(key);
  field->Value = std::move(value);
  return field;
}

// One device's reporter over a two-row table (columns a and b) polled from
// a scripted client, on a manual clock, sending to a buffered sink.
class ReporterFixture : public ::testing::Test {
 protected:
  ReporterFixture()
      : client_(clock_),
        intervals_(
            ticker::NewIntervalFactory(std::make_shared<ticker::DefaultRandomizer>(), clock_)) {
    device_metrics_ = *metrics::NewSnmpDeviceMetrics(*manager_, {{"device_name", "r1"}});
    state_.Device = report::NewDevice("r1", "192.0.2.1", "42");
    table_ = snmp::NewTable(kTable, "", *device_metrics_, polling_, snmp::OID(kTable), {}, clock_);
    state_.Objects.Items[snmp::OID(kTable)] = table_;
    // Four walked variables, value row * 10 + column: row 2 of column 1 is .<kTable>.1.1.2 with
    // 21, which is why column a reports 11 and 21.
    for (int row = 1; row <= 2; ++row) {
      for (int column = 1; column <= 2; ++column) {
        client_.Walks[kTable].push_back(
            Variable{"." + kTable + ".1." + std::to_string(column) + "." + std::to_string(row),
                     Asn1BER::Integer, row * 10 + column});
      }
    }
    // Every reporter in a test runs under ctx_, so the destructor's cancel_ reaches them all.
    std::tie(ctx_, cancel_) = runtime::WithCancel(runtime::Background());
    runtime::Runtime::Process().Start();
  }

  // Cancels first, then waits until no task has the "reporter" role, so each test ends with no
  // reporter task left counted.
  ~ReporterFixture() override {
    cancel_();
    runtime::WaitFor("the reporter tasks to end", [] { return Reporters() == 0; });
  }

  static std::size_t Reporters() {
    return runtime::CountTasks(
        [](std::string_view role, std::string_view) { return role == "reporter"; });
  }

  // A poll of the table now, as its poll task makes it.
  void Sync() {
    // Marks a poll as begun now with a 60 s period before syncing, as the poll task does. An empty
    // result from Sync means it succeeded.
    table_->Polls().Began(clock_.Now(), 60s);
    EXPECT_TRUE(Await(table_->Sync(client_, 60s, logger::Logger())).empty());
  }

  // Builds a report named "if" from if.yml with a 60 s period. A script is attached only when one
  // is given, and a random start delay is drawn only when delayed_ is set. The initial delay of
  // the new interval is kept in delay_ so tests know how long the first run waits.
  std::shared_ptr<Reporter> Make(std::vector<std::shared_ptr<config::Field>> fields,
                                 std::shared_ptr<config::MetricNameSet> disabled = nullptr,
                                 bool disablePolling = false, std::string script = "") {
    auto configured = std::make_shared<config::Report>();
    if (!script.empty()) {
      configured->Script = std::make_shared<config::Script>(
          config::Script{"starlark", std::move(script), "", "if.yml"});
    }
    configured->Name = "if";
    configured->Origin = "if.yml";
    configured->Interval = {60s, delayed_};
    configured->DisabledMetrics = std::move(disabled);
    for (auto& field : fields) configured->Fields.Items.push_back(std::move(field));
    auto runnable = report::New(*configured, engine_, state_.Objects, logger::Logger(), intervals_);
    EXPECT_TRUE(runnable) << runnable.error();
    delay_ = (*runnable)->Interval.InitialDelay();
    return std::make_shared<Reporter>(std::move(*runnable), state_, sink_, configured,
                                      logger::Logger::New(log_), Reporter::Metrics{metrics_},
                                      disablePolling, clock_);
  }

  // One metric field on column 1, so each run sends two records, 11 and 21.
  std::shared_ptr<Reporter> TableReporter() { return Make({Column("a", kTable + ".1.1")}); }

  // Waits on the real clock up to kTestWait, since the manual clock never moves unless a test
  // advances it. Throws when no batch arrives.
  exporter::Batch NextBatch() {
    auto [ctx, cancel] = runtime::WithTimeout(ctx_, runtime::RealClock(), runtime::kTestWait);
    auto batch = Await(sink_.Receive(ctx), "a batch");
    cancel();
    if (!batch) throw std::runtime_error("no batch reached the sink");
    return *batch;
  }

  // Each captured entry is one JSON object whose "m" key holds the message.
  std::vector<nlohmann::json> Logged(std::string_view message) const {
    std::vector<nlohmann::json> found;
    for (const auto& entry : log_->Entries()) {
      auto json = nlohmann::json::parse(entry);
      if (json["m"] == message) found.push_back(json);
    }
    return found;
  }

  void WaitLogged(std::string_view message, std::size_t n = 1) const {
    runtime::WaitFor(message, [&] { return Logged(message).size() >= n; });
  }

  runtime::ManualClock clock_;
  snmp::testing::ScriptedClient client_;
  std::shared_ptr<kit::metrics::Manager> manager_ = kit::metrics::NewManager();
  std::shared_ptr<metrics::SnmpDeviceMetrics> device_metrics_;
  std::shared_ptr<metrics::PollingMetrics> polling_ = metrics::NewPollingMetrics();
  ticker::IntervalFactory intervals_;
  script::Engine engine_;
  report::State state_;
  std::shared_ptr<snmp::Object> table_;
  // Capacity 10 lets batches queue with no reader; the overflow test replaces this with a channel
  // of capacity 0.
  runtime::Channel<exporter::Batch> sink_{10};
  std::shared_ptr<RecordedMetrics> metrics_ = std::make_shared<RecordedMetrics>();
  std::shared_ptr<logger::CaptureWriter> log_ = std::make_shared<logger::CaptureWriter>();
  runtime::Context ctx_;
  runtime::CancelFunc cancel_;
  // Shared by every StartTask and Resume in a test, so waiting on it means each started task has
  // given back its count.
  std::shared_ptr<runtime::WaitGroup> wg_ = std::make_shared<runtime::WaitGroup>();
  bool delayed_ = false;  // whether Make draws a random start delay
  std::chrono::nanoseconds delay_{0};  // the start delay Make drew last
};

// Started before any sync, the reporter logs "start initial sync" after its 1 ns start wait and
// sends nothing until the table's first poll ends.
TEST_F(ReporterFixture, RunsAfterDelayAndFirstSyncThenOnEveryTick) {
  auto reporter = TableReporter();
  reporter->StartTask(ctx_, "control.Start", wg_);
  clock_.BlockUntilPending(1);
  clock_.Advance(1ns);
  WaitLogged("start initial sync");
  EXPECT_FALSE(sink_.TryReceive()) << "ran before the table synced";

  Sync();
  auto first = NextBatch();
  ASSERT_EQ(first->size(), 2u);
  EXPECT_EQ(std::get<std::int64_t>((*first)[0].Fields[0].Value), 11);
  EXPECT_EQ(std::get<std::int64_t>((*first)[1].Fields[0].Value), 21);

  // The next tick waits for the poll that fell due with it.
  clock_.BlockUntilPending(1);
  // The tick comes 60 s after the first run; with no poll yet, the run waits.
  clock_.Advance(60s);
  clock_.BlockUntilPending(2);  // the next tick and the limit of the wait
  EXPECT_FALSE(sink_.TryReceive());
  Sync();
  EXPECT_EQ(NextBatch()->size(), 2u);
  // Sends are counted after the batch is handed over, so wait for the count. Two metrics means two
  // records of one metric field each.
  runtime::WaitFor("the second send counted", [&] { return metrics_->Sends().size() == 2; });
  EXPECT_EQ(metrics_->Sends()[0].metrics, 2);
  EXPECT_FALSE(metrics_->Sends()[0].overflowed);
}

// The table synced before start, so the first run sends at once.
TEST_F(ReporterFixture, RunWithoutANewPollWaitsHalfItsPeriodAndHoldsTheOldValuesBack) {
  Sync();
  auto reporter = TableReporter();
  reporter->StartTask(ctx_, "control.Start", wg_);
  clock_.BlockUntilPending(1);
  clock_.Advance(1ns);
  EXPECT_EQ(NextBatch()->size(), 2u);

  clock_.BlockUntilPending(1);
  clock_.Advance(60s);
  clock_.BlockUntilPending(2);
  // Half the 60 s period less 1 ns: the second run has not ended yet.
  clock_.Advance(30s - 1ns);
  EXPECT_EQ(metrics_->Runs().size(), 1u);
  clock_.Advance(1ns);
  runtime::WaitFor("the second run", [&] { return metrics_->Runs().size() == 2; });
  // At 30 s the wait ends without a new poll; the run is counted, but its stale values are not
  // sent.
  EXPECT_FALSE(sink_.TryReceive()) << "the values of the first run went out again";
  EXPECT_EQ(metrics_->Sends().size(), 1u);

  // A poll after the run's wait is late for the next run too, which waits
  // for the poll of its own tick.
  Sync();
  clock_.BlockUntilPending(1);
  clock_.Advance(30s);
  clock_.BlockUntilPending(2);
  EXPECT_FALSE(sink_.TryReceive());
  Sync();
  EXPECT_EQ(NextBatch()->size(), 2u);
}

// A poll a period old, in step with no run, is not the run's: the run waits
// for a poll of its own tick.
TEST_F(ReporterFixture, APollOutOfStepWithTheRunIsNotItsSample) {
  Sync();
  auto reporter = TableReporter();
  reporter->StartTask(ctx_, "control.Start", wg_);
  clock_.BlockUntilPending(1);
  clock_.Advance(1ns);
  EXPECT_EQ(NextBatch()->size(), 2u);

  // The first run was at 1 ns, so after 10 s the next tick is 50 s away.
  clock_.Advance(10s);
  Sync();  // newer than the first run read, but 50 s before the next
  clock_.BlockUntilPending(1);
  clock_.Advance(50s);
  clock_.BlockUntilPending(2);
  EXPECT_FALSE(sink_.TryReceive());
  Sync();
  EXPECT_EQ(NextBatch()->size(), 2u);
}

TEST_F(ReporterFixture, RandomStartDelayIsWaitedOutUnlessDelaysAreOff) {
  Sync();
  delayed_ = true;
  // ticker::Delay on: Make draws a delay above 1 ns and the first run waits it out. Off: the first
  // run starts after 1 ns.
  for (bool delays : {true, false}) {
    SCOPED_TRACE(delays);
    ticker::Delay.store(delays);
    auto reporter = TableReporter();
    // The flag is read when Make builds the interval, so it is restored right away and the off
    // case still starts after 1 ns.
    ticker::Delay.store(true);
    if (delays) {
      ASSERT_GT(delay_, 1ns);
    }
    const auto wait = delays ? delay_ : 1ns;
    // A context per iteration, so each reporter ends before the next starts.
    auto [ctx, cancel] = runtime::WithCancel(ctx_);
    reporter->StartTask(ctx, "control.Start", wg_);
    clock_.BlockUntilPending(1);
    clock_.Advance(wait - 1ns);
    EXPECT_TRUE(Logged("start initial sync").empty());
    clock_.Advance(1ns);
    EXPECT_EQ(NextBatch()->size(), 2u);
    cancel();
    Await(wg_->Wait(), "the reporter to end");
    // A fresh log, so the first iteration's "start initial sync" does not fail the second one's
    // check.
    log_ = std::make_shared<logger::CaptureWriter>();
  }
}

TEST_F(ReporterFixture, FullSinkOverflowsAfterTenSecondsAndCancelDropsTheBatch) {
  // A channel of capacity 0 that no one receives from, so every send blocks until its limit.
  sink_ = runtime::Channel<exporter::Batch>(0);  // nobody takes
  Sync();
  // Two records of two metrics each: the log counts records, the send metrics count metrics.
  auto reporter = Make({Column("a", kTable + ".1.1"), Column("b", kTable + ".1.2")});
  reporter->StartTask(ctx_, "control.Start", wg_);
  clock_.BlockUntilPending(1);
  clock_.Advance(1ns);
  clock_.BlockUntilPending(2);  // the next tick and the send's limit
  // The send began at 1 ns, so its 10 s limit falls at 10 s + 1 ns.
  clock_.Advance(10s - 1ns);
  EXPECT_TRUE(Logged("sink overloaded").empty());
  clock_.Advance(1ns);
  WaitLogged("sink overloaded");
  // "lost" counts the 2 records, while the send metric counts 4 metrics: 2 records times 2 fields.
  EXPECT_EQ(Logged("sink overloaded")[0]["lost"], 2);
  ASSERT_EQ(metrics_->Sends().size(), 1u);
  EXPECT_TRUE(metrics_->Sends()[0].overflowed);
  EXPECT_EQ(metrics_->Sends()[0].metrics, 4);

  // The clock is at 10 s + 1 ns, so 50 s more reaches the next tick at 60 s + 1 ns.
  clock_.BlockUntilPending(1);
  clock_.Advance(50s);
  clock_.BlockUntilPending(2);  // the next tick and the limit of the wait for its poll
  Sync();  // polled with the tick
  runtime::WaitFor("the second run", [&] { return metrics_->Runs().size() == 2; });
  clock_.BlockUntilPending(2);  // the next period's batch waits again
  // Stopping while the second batch blocks on the sink drops it. This is logged as "context
  // canceled" with 2 lost and adds no send.
  reporter->Stop();
  WaitLogged("context canceled");
  EXPECT_EQ(Logged("context canceled")[0]["lost"], 2);
  EXPECT_EQ(metrics_->Sends().size(), 1u) << "a cancelled send counts nothing";
  EXPECT_TRUE(Logged("reporter cancelfunc called").size() == 1);
}

TEST_F(ReporterFixture, RunNowWaitsForTheFirstSync) {
  auto reporter = TableReporter();
  // A triggered run before any sync stays pending until the first poll ends, then reports how many
  // records it sent.
  auto run = runtime::SpawnFuture(reporter->RunNow(ctx_));
  EXPECT_TRUE(runtime::Pending(run));
  Sync();
  EXPECT_EQ(runtime::Ready(run, "the triggered run").Sent, 2u);
  EXPECT_EQ(NextBatch()->size(), 2u);
  EXPECT_EQ(Logged("execution complete")[0]["records"], 2);
}

TEST_F(ReporterFixture, APollThatFailsEndsARunNowAndIsNamedBeforeTheFirstPeriodicRun) {
  // The client refuses kTable. The sync is done by hand here because Sync expects success.
  client_.Failing.insert(kTable);
  auto reporter = TableReporter();
  auto run = runtime::SpawnFuture(reporter->RunNow(ctx_));
  EXPECT_TRUE(runtime::Pending(run));
  table_->Polls().Began(clock_.Now(), 60s);
  EXPECT_FALSE(Await(table_->Sync(client_, 60s, logger::Logger())).empty());
  const Triggered ran = runtime::Ready(run, "the triggered run");
  EXPECT_EQ(ran.Sent, 0u);
  // NotRun maps the report name to the poll's error text.
  EXPECT_EQ(ran.NotRun, (std::map<std::string, std::string>{
                            {"if", "poll of " + kTable + " failed: refused " + kTable}}));
  ASSERT_EQ(Logged("report not run").size(), 1u);
  EXPECT_EQ(Logged("report not run")[0]["error"],
            "poll of " + kTable + " failed: refused " + kTable);

  // The periodic run names it too, and runs once the object has data.
  reporter->StartTask(ctx_, "control.Start", wg_);
  clock_.BlockUntilPending(1);
  clock_.Advance(1ns);
  WaitLogged("report waits for its first data");
  // While the poll fails, the periodic run only logs that it waits. The first successful sync lets
  // it run.
  client_.Failing.clear();
  Sync();
  WaitLogged("successful initial sync");

  // A later trigger runs it: over several triggers it is not one that never ran.
  const Triggered later = Await(reporter->RunNow(ctx_));
  EXPECT_TRUE(later.NotRun.empty());
  EXPECT_EQ(later.Ran, std::set<std::string>{"if"});
}

// A first poll that never ends (an agent slower than the report's period)
// holds a triggered run no longer than that period.
TEST_F(ReporterFixture, ARunNowWaitsForTheFirstPollAPeriodAtMost) {
  // No sync ever ends here, so only the 60 s period limit releases the triggered run: it is still
  // pending at 59 s and done at 60 s.
  auto reporter = TableReporter();
  auto run = runtime::SpawnFuture(reporter->RunNow(ctx_));
  clock_.BlockUntilPending(1);
  clock_.Advance(59s);
  EXPECT_TRUE(runtime::Pending(run));
  clock_.Advance(1s);
  const Triggered ran = runtime::Ready(run, "the triggered run");
  EXPECT_EQ(ran.Sent, 0u);
  EXPECT_EQ(ran.NotRun, (std::map<std::string, std::string>{
                            {"if", "no poll of " + kTable + " has ended within 1m0s, the "
                                   "report's period"}}));
  EXPECT_FALSE(sink_.TryReceive());
}

TEST_F(ReporterFixture, WhatIsNotExportableNeverReachesTheSink) {
  Sync();
  struct Case {
    std::string name;
    std::vector<std::shared_ptr<config::Field>> fields;
    std::set<std::string> disabled;
    // Records per batch expected in the sink; each kept record holds only field b.
    std::size_t records;  // 0: nothing sent
    std::int64_t suppressed;
    std::string script;
  };
  std::vector<Case> cases = {
      {"tags only", {Column("a", kTable + ".1.1", false)}, {}, 0, 0, ""},
      {"every metric disabled", {Column("a", kTable + ".1.1")}, {"a"}, 0, 0, ""},
      {"one of two disabled",
       {Column("a", kTable + ".1.1"), Column("b", kTable + ".1.2")},
       {"a"},
       2,
       2,
       ""},
      {"dropped by its script",
       {Column("b", kTable + ".1.2")},
       {},
       0,
       0,
       "def process(r, idx):\n    r.drop()\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto disabled = std::make_shared<config::MetricNameSet>();
    for (const auto& name : c.disabled) disabled->Add(name);
    auto sends = metrics_->Sends().size();
    // A fresh reporter per case, run once by trigger on the already synced table.
    Await(Make(c.fields, disabled, false, c.script)->RunNow(ctx_));
    // Nothing exportable means no batch and no send counted at all.
    if (c.records == 0) {
      EXPECT_FALSE(sink_.TryReceive());
      EXPECT_EQ(metrics_->Sends().size(), sends);
      continue;
    }
    auto batch = sink_.TryReceive();
    ASSERT_TRUE(batch);
    ASSERT_EQ((*batch)->size(), c.records);
    for (const auto& record : **batch) {
      ASSERT_EQ(record.Fields.size(), 1u);
      EXPECT_EQ(record.Fields[0].Label, "b");
    }
    // In "one of two disabled", a is removed from both rows, so 2 are suppressed.
    EXPECT_EQ(metrics_->Sends().back().suppressed, c.suppressed);
  }
  // Four runs, none failed: a run that sends nothing still counts as a success.
  EXPECT_EQ(metrics_->Runs(), std::vector<bool>(4, false));
}

TEST_F(ReporterFixture, FailedExecutionSendsNothingAndKeepsTheSchedule) {
  Sync();
  // The script fails on each record, so every run fails.
  auto reporter = Make({Column("a", kTable + ".1.1")}, nullptr, false,
                       "def process(r, idx):\n    fail(\"boom\")\n");
  reporter->StartTask(ctx_, "control.Start", wg_);
  clock_.BlockUntilPending(1);
  clock_.Advance(1ns);
  WaitLogged("report execution failed");
  clock_.BlockUntilPending(1);
  // After the tick, the run needs a poll of its own tick, hence the Sync.
  clock_.Advance(60s);
  Sync();
  WaitLogged("report execution failed", 2);
  // Both runs are counted as failed, and no send is counted for either.
  EXPECT_EQ(metrics_->Runs(), std::vector<bool>(2, true));
  EXPECT_TRUE(metrics_->Sends().empty());
  EXPECT_FALSE(sink_.TryReceive());
}

// Records stay even when every field is removed; only fields go.
TEST(FilterRecordsTest, DropsDisabledFieldsAndKeepsTheRest) {
  auto at = std::chrono::system_clock::time_point(1700000000s);
  auto field = [](std::string label) {
    record::Field f;
    f.Label = std::move(label);
    f.Value = std::int64_t{1};
    f.Metric = true;
    return f;
  };
  std::vector<record::Record> records = {
      {7, "if", {field("a"), field("b"), field("c")}, false, at},
      {7, "if", {field("a"), field("b")}, false, at},
  };
  auto disabled = std::make_shared<config::MetricNameSet>();
  disabled->Add("a");
  disabled->Add("b");

  // removed counts fields: a and b from the first record plus a and b from the second gives 4.
  auto [kept, removed] = FilterRecords(records, disabled.get(), logger::Logger());
  EXPECT_EQ(removed, 4);
  ASSERT_EQ(kept.size(), 2u);
  ASSERT_EQ(kept[0].Fields.size(), 1u);
  EXPECT_EQ(kept[0].Fields[0].Label, "c");
  EXPECT_EQ(kept[0].DeviceIdHash, 7);
  EXPECT_EQ(kept[0].Time, at);
  EXPECT_TRUE(kept[1].Fields.empty());

  // A null set filters nothing and removes 0.
  auto [unchanged, none] = FilterRecords(records, nullptr, logger::Logger());
  EXPECT_EQ(none, 0);
  EXPECT_EQ(unchanged[0].Fields.size(), 3u);
}

TEST_F(ReporterFixture, SuspendEndsASuspendableTaskAndResumeStartsANewOne) {
  Sync();
  auto reporter = TableReporter();
  reporter->StartTask(ctx_, "control.Start", wg_);
  clock_.BlockUntilPending(1);
  clock_.Advance(1ns);
  NextBatch();

  // Suspend ends the task, whose count leaves wg_ so the wait returns.
  reporter->Suspend();
  Await(wg_->Wait(), "the suspended task to end");
  EXPECT_FALSE(reporter->Active());
  EXPECT_EQ(Logged("report suspended").size(), 1u);

  // The first run after a resume waits for a fresh poll.
  reporter->Resume(ctx_, wg_);
  clock_.BlockUntilPending(1);
  clock_.Advance(1ns);
  clock_.BlockUntilPending(2);
  EXPECT_FALSE(sink_.TryReceive());
  Sync();
  EXPECT_EQ(NextBatch()->size(), 2u);
  EXPECT_EQ(Logged("report resumed").size(), 1u);
}

// Suspending cancels the script's run from the suspending thread; the
// interpreter forgets that cancellation, so the resumed report exports again.
TEST_F(ReporterFixture, ReportSuspendedDuringItsScriptExportsAgainWhenResumed) {
  // Atomic because the builtin runs on the script's thread while the test reads it.
  std::atomic<int> calls = 0;
  engine_.Define("first_call", starlark::NewBuiltin(
                                   "first_call",
                                   [&calls](starlark::Thread&, std::span<const starlark::Value>,
                                            std::span<const starlark::Kwarg>)
                                       -> starlark::Result<starlark::Value> {
                                     // True only on the first call, so the first run loops for
                                     // 2^60 steps and can only end by cancellation; later runs
                                     // export.
                                     return starlark::Value::Bool(calls++ == 0);
                                   }));
  Sync();
  auto reporter = Make({Column("a", kTable + ".1.1")}, nullptr, false,
                       "def process(r, idx):\n"
                       "    if first_call():\n"
                       "        for i in range(1 << 60):\n"
                       "            pass\n");
  reporter->StartTask(ctx_, "control.Start", wg_);
  clock_.BlockUntilPending(1);
  clock_.Advance(1ns);
  runtime::WaitFor("the script to run", [&] { return calls > 0; });

  reporter->Suspend();
  Await(wg_->Wait(), "the suspended task to end");
  auto failed = Logged("report execution failed");
  ASSERT_EQ(failed.size(), 1u);
  // The cancellation shows up in the logged failure with the report's origin and the context's
  // error.
  EXPECT_NE(failed[0].dump().find("Starlark computation cancelled: if.yml stopped: context canceled"),
            std::string::npos)
      << failed[0];

  // The first run after a resume waits for a fresh poll.
  reporter->Resume(ctx_, wg_);
  clock_.BlockUntilPending(1);
  clock_.Advance(1ns);
  clock_.BlockUntilPending(2);
  Sync();
  EXPECT_EQ(NextBatch()->size(), 2u);
  // The cancelled run counts as failed; the resumed run succeeds.
  EXPECT_EQ(metrics_->Runs(), (std::vector<bool>{true, false}));
}

TEST_F(ReporterFixture, ReporterOfProbeStatusKeepsRunningWhenSuspended) {
  // A status field makes the report not suspendable.
  auto reporter = Make({Status("device.online.valid"), Column("a", kTable + ".1.1")});
  ASSERT_FALSE(reporter->IsSuspendable());
  reporter->StartTask(ctx_, "control.Start", wg_);
  // This task holds no count in wg_, so the wait returns at once.
  Await(wg_->Wait(), "an untouched wait group");
  runtime::WaitFor("the task to run", [&] { return reporter->Active(); });
  // Suspend leaves this reporter running and logs nothing.
  reporter->Suspend();
  EXPECT_TRUE(Logged("report suspended").empty());
  EXPECT_TRUE(reporter->Active());
}

TEST_F(ReporterFixture, StopRightAfterStartLeavesNoTask) {
  // Repeated so a Stop that races a task still starting gets a chance to show.
  for (int i = 0; i < 20; ++i) {
    auto reporter = TableReporter();
    reporter->StartTask(ctx_, "control.Start", wg_);
    reporter->Stop();
    runtime::WaitFor("the stopped reporter's task to end", [] { return Reporters() == 0; });
  }
  Await(wg_->Wait(), "every task to give back its count");
}

TEST_F(ReporterFixture, SecondStartIsRefusedAndGivesBackItsCount) {
  auto reporter = TableReporter();
  reporter->StartTask(ctx_, "control.Start", wg_);
  runtime::WaitFor("the task to run", [&] { return reporter->Active(); });
  // The count this second Start receives; a refused Start gives it back, so the wait below can end
  // after Stop.
  wg_->Add(1);
  auto err = Await(reporter->Start(ctx_, wg_));
  EXPECT_EQ(err, ErrConcurrentExecution);
  EXPECT_EQ(Logged("concurrent execution").size(), 1u);
  reporter->Stop();
  Await(wg_->Wait(), "both counts to be given back");
}

TEST_F(ReporterFixture, DisabledPollingEndsTheTaskAndOnlyRunNowRuns) {
  Sync();
  // Polling disabled: the task logs and ends at once, and only triggered runs send.
  auto reporter = Make({Column("a", kTable + ".1.1")}, nullptr, true);
  reporter->StartTask(ctx_, "control.Start", wg_);
  Await(wg_->Wait(), "the task to end");
  EXPECT_EQ(Logged("interval-based polling disabled for this reporter").size(), 1u);
  EXPECT_FALSE(sink_.TryReceive());
  EXPECT_EQ(Await(reporter->RunNow(ctx_)).Sent, 2u);
  EXPECT_EQ(NextBatch()->size(), 2u);
}

TEST_F(ReporterFixture, InspectEntry) {
  Sync();
  auto disabled = std::make_shared<config::MetricNameSet>();
  disabled->Add("b");
  auto reporter = Make({Column("a", kTable + ".1.1")}, disabled);
  // Without fetching, values is empty and active is false, since no task was started.
  auto entry = reporter->Inspect(false);
  EXPECT_EQ(entry.dump(),
            R"({"active":false,"disabled-metrics":["b"],"filtered-metrics":{},"interval":"1m0s",)"
            R"("metadata-interval":"0s","name":"if","oid-count":4,"origin":"if.yml",)"
            R"("type":"active-report","values":{}})");
  auto fetched = reporter->Inspect(true)["values"];
  ASSERT_EQ(fetched.size(), 1u);
  // One entry, holding four items, the number of variables in the walk.
  EXPECT_EQ(fetched.begin().value().size(), 4u);
}

}  // namespace
}  // namespace zendor::device
