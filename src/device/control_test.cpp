/*
 * Tests the report control of one device against a simulated SNMP device. Recorded objects are
 * replayed by backends, polled by the device's sources and tracker, and turned into batches by the
 * control's reporters, which land in an exporter whose queue the test reads. A manual clock drives
 * every schedule, so a test advances it to make polls and sends fall due. Tests see reporters and
 * pollers start and end by counting tasks labelled with the fixture's device name. They cover the
 * option checks, init, start and stop, update by desired state, failed starts, suspend and resume,
 * and triggering.
 */
#include "device/control.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "backends/replay.h"
#include "config/device.h"
#include "config/yaml/yaml_parse.h"
#include "device/sources.h"
#include "export/exporter.h"
#include "kit/metrics/manager.h"
#include "lib/kit/runtime/io.h"
#include "lib/kit/runtime/manual_clock.h"
#include "lib/kit/runtime/testing/tasks.h"
#include "lib/kit/runtime/testing/wait_for.h"
#include "logger/testing/capture_writer.h"
#include "report/report.h"
#include "snmp/snmprec/reader.h"

namespace zendor::device {
namespace {

using namespace std::chrono_literals;
namespace runtime = kit::runtime;
using runtime::Await;
using runtime::CountTasks;
using ReportPtr = std::shared_ptr<const config::Report>;

// The table object the "if" source polls and the tracker keys its dependent reports by; an empty
// lookup through it shows that no report depends on the table any more.
const std::string kIfTable = "1.3.6.1.2.1.2.2";

// Snmprec lines, one object per line, with its object, type and value separated by bars; the table
// has two rows, which is why each run of the if report yields two records.
const std::string kRecords =
    "1.3.6.1.2.1.1.1.0|4|edge router\n"
    "1.3.6.1.2.1.2.2.1.1.1|2|1\n"
    "1.3.6.1.2.1.2.2.1.1.2|2|2\n"
    "1.3.6.1.2.1.2.2.1.2.1|4|eth0\n"
    "1.3.6.1.2.1.2.2.1.2.2|4|eth1\n";

// An exporter whose queue the test reads.
class CapturingExporter : public exporter::Exporter {
 public:
  std::string GetEndpoint() const override { return "capture"; }
  runtime::Channel<exporter::Batch> Input() const override { return input_; }
  runtime::Signal Ready() const override { return ready_; }
  // Start only waits for the context, so nothing ever takes from input_ and every batch a reporter
  // sends stays queued for NextBatch.
  runtime::Task<void> Start(runtime::Context ctx) override { return ctx.Done(); }
  std::size_t Undelivered() const override { return 0; }
  void GiveUpHeld() override {}

 private:
  runtime::Channel<exporter::Batch> input_{100};
  runtime::Signal ready_;
};

// The interface table with the index as metric and the description as tag,
// every 60 s without a start delay.
ReportPtr IfReport(const std::string& origin = "if.yml") {
  // The text is decoded as a report file would be. Name and origin are set afterwards, so two
  // calls with different origins give two configurations of the one report "if", the way two
  // profiles can both carry it.
  auto root = config::ParseYaml(R"(interval: {period: 60s}
fields:
  index: !snmp {table: 1.3.6.1.2.1.2.2, value: 1.3.6.1.2.1.2.2.1.1, metric: true}
  descr: !snmp {table: 1.3.6.1.2.1.2.2, value: 1.3.6.1.2.1.2.2.1.2}
)");
  // EXPECT rather than ASSERT, because gtest's ASSERT macros return from the function and only fit
  // functions returning void.
  EXPECT_TRUE(root) << root.error();
  auto report = config::DecodeReport(**root, config::StarlarkScripts());
  EXPECT_TRUE(report) << report.error();
  report->Name = "if";
  report->Origin = origin;
  return std::make_shared<const config::Report>(std::move(*report));
}

// Reports the device's reachability only: never suspended.
ReportPtr StatusReport() {
  // Its one field is read from the device's status group rather than from the polled table, which
  // is what lets the suspend test tell the two reporters apart.
  auto root = config::ParseYaml(R"(interval: {period: 60s}
fields:
  valid: !status {group: device, value: online.valid, metric: true}
)");
  EXPECT_TRUE(root) << root.error();
  auto report = config::DecodeReport(**root, config::StarlarkScripts());
  EXPECT_TRUE(report) << report.error();
  report->Name = "status";
  report->Origin = "status.yml";
  return std::make_shared<const config::Report>(std::move(*report));
}

// One simulated SNMP device: its sources and tracker over recorded data, and
// its report control sending to a capturing exporter, all on a manual clock.
class ControlFixture : public ::testing::Test {
 protected:
  // By default the table is polled every 300 s without a start delay, while the report's period is
  // 60 s; DelayedTableFixture passes a 60 s period with a random start delay instead.
  explicit ControlFixture(config::Interval tableInterval = {300s, false}) {
    // The process runtime must be running before any task is spawned below.
    runtime::Runtime::Process().Start();
    // A counter shared by every fixture gives each test its own device name (ctl-0, ctl-1, ...),
    // so task counts by name never include tasks of an earlier test that are still ending.
    static std::atomic<int> next{0};
    name_ = "ctl-" + std::to_string(next++);
    // ctx_ is the parent of every task of the device; the destructor cancels it through cancel_.
    std::tie(ctx_, cancel_) = runtime::WithCancel(runtime::Background());
    // The recorded objects are parsed once and stored as the device's SNMP data, which the replay
    // backends serve.
    auto parsed = snmp::snmprec::ParseSnmprec(kRecords, "dev.snmprec", {}, {});
    EXPECT_TRUE(parsed) << parsed.error();
    data_.Snmp = std::make_shared<const common::ParsedOIDs>(std::move(*parsed));

    // SNMP v2c settings, enabled, so the device counts as SNMP-enabled.
    config::Settings own;
    own.Snmp.emplace();
    own.Snmp->Version = config::Version::V2c;
    own.Snmp->Port = 161;
    own.Snmp->Timeout = 1s;
    own.Snmp->Workers = 1;
    own.Snmp->Community = kit::secret::Secret("public");
    own.Snmp->Enabled = config::Enabled::True;
    device_.Name = name_;
    device_.Host = "127.0.0.1";
    device_.Configure({&own});

    // One sources document "core" holds two sources: the table, named by an object, and telemetry,
    // named by a path with a sample mode. A report that lists telemetry counts as gNMI, as
    // IntervalOfTheReportsProtocol shows.
    auto table = std::make_shared<config::Source>();
    table->Name = "if";
    table->Kind = "table";
    table->OID = kIfTable;
    table->Interval = tableInterval;
    table->Origin = "sources.yml";
    auto telemetry = std::make_shared<config::Source>();
    telemetry->Name = "telemetry";
    telemetry->Path = "/interfaces/interface/state";
    telemetry->Mode = "SAMPLE";
    common::SimulatedData recorded = common::NewSimulatedData();
    // The recorded data is keyed by the device name.
    recorded.Set(name_, data_);
    backends_ = std::make_unique<backends::ReplayBackends>(
        std::move(recorded), kit::runtime::Runtime::Process().Blocking(),
        kit::runtime::Runtime::Process().Blocking(), kit::runtime::Runtime::Process().Blocking());
    // The sources get the fixture's interval factory and manual clock, so their poll schedules
    // move only when the test advances the clock.
    sources_ =
        std::make_unique<Sources>(config::NewSources({{"core", {table, telemetry}}}),
                                  logger::Logger::New(log_), intervals_, "b1", clock_);
    tracker_ = std::make_unique<Tracker>(*sources_, logger::Logger::New(log_));
    // The sources ask the tracker which reports depend on an object; the link is made before
    // Start.
    sources_->SetOIDToReportsLookup(tracker_.get());
    // Await blocks the test thread until the task ends, so the sources are running before any
    // control is built.
    auto err = Await(sources_->Start(ctx_, device_, *backends_, *manager_, {}));
    EXPECT_FALSE(err) << err;
  }

  // The context is cancelled first so that every task ends. The wait keeps a reporter or poller
  // from still running when the members it uses (clock, exporter, sources, log) are destroyed
  // after this body returns.
  ~ControlFixture() override {
    cancel_();
    runtime::WaitFor("the device's tasks to end",
                     [&] {
                       return CountTasks("reporter", name_) + CountTasks("snmp-poller", name_) == 0;
                     });
  }

  // Every option points at a fixture member. Clock is the manual clock, so reporters schedule on
  // it, and ListedReports is none, so every report runs. Tests change single fields of the result
  // before calling New.
  ControlOptions Options() {
    return {.Engine = &engine_,
            .Tracker = tracker_.get(),
            .Device = report::NewDevice(name_, "127.0.0.1", "42"),
            .Context = ctx_,
            .Exporter = &exporter_,
            .Manager = manager_.get(),
            .Factory = &intervals_,
            .Logger = logger::Logger::New(log_),
            .ListedReports = std::nullopt,
            .Sources = sources_.get(),
            .Clock = &clock_};
  }

  std::unique_ptr<Control> New(ControlOptions options) {
    // A failed NewControl is recorded as a test failure with its error.
    auto control = NewControl(std::move(options));
    EXPECT_TRUE(control) << control.error();
    return std::move(*control);
  }
  std::unique_ptr<Control> New() { return New(Options()); }

  // Runs what falls due within d once something waits for the clock.
  void Advance(std::chrono::nanoseconds d) {
    // Without this wait the clock could move before any reporter or poller has set its timer, and
    // the time advanced would not count toward that timer.
    clock_.BlockUntilPending(1);
    clock_.Advance(d);
  }

  // The next batch of the exporter's queue, within the test wait.
  exporter::Batch NextBatch() {
    // The deadline runs on the real clock, because the manual clock moves only when the test
    // advances it; kTestWait bounds how long a missing batch can hold the test.
    auto [ctx, cancel] = runtime::WithTimeout(ctx_, runtime::RealClock(), runtime::kTestWait);
    auto batch = Await(exporter_.Input().Receive(ctx), "a batch");
    cancel();
    // Throwing instead of ASSERT, because this function returns a value.
    if (!batch) throw std::runtime_error("no batch reached the exporter");
    return *batch;
  }

  // The reports' entries of the inspect document, as text by name.
  std::vector<std::string> Entries(Control& control) {
    // Each entry becomes "type name origin", for example "active-report if a.yml". The list is
    // sorted, so the order in which Inspect lists reporters does not matter.
    std::vector<std::string> entries;
    for (const auto& entry : Await(control.Inspect(false))) {
      entries.push_back(entry["type"].get<std::string>() + " " + entry["name"].get<std::string>() +
                        " " + entry["origin"].get<std::string>());
    }
    std::sort(entries.begin(), entries.end());
    return entries;
  }

  // Every logger of the fixture writes to log_, so this finds a line from any of them.
  bool Logged(std::string_view text) const { return log_->Contains(text); }

  std::string name_;
  // Declared before intervals_, which is built with it, because members are initialised in
  // declaration order.
  runtime::ManualClock clock_;
  runtime::Context ctx_;
  runtime::CancelFunc cancel_;
  common::DeviceSimulatedData data_;
  std::unique_ptr<backends::ReplayBackends> backends_;
  config::Device device_;
  std::shared_ptr<logger::CaptureWriter> log_ = std::make_shared<logger::CaptureWriter>();
  std::shared_ptr<kit::metrics::Manager> manager_ = kit::metrics::NewManager();
  ticker::IntervalFactory intervals_ =
      ticker::NewIntervalFactory(std::make_shared<ticker::DefaultRandomizer>(), clock_);
  script::Engine engine_;
  CapturingExporter exporter_;
  // Declared last so they are destroyed first: the tracker before the sources it was built on, and
  // both before the clock, factory and log writer they use.
  std::unique_ptr<Sources> sources_;
  std::unique_ptr<Tracker> tracker_;
};

// Each case drops one option from a complete set and expects the error to name that option. The
// empty options show that the checks run in a fixed order and the first missing one wins. Engine,
// Tracker and Sources stay null in all, yet NewControl(all) succeeds, so they are not among the
// checked options.
TEST(NewControlTest, NamesTheFirstMissingOption) {
  CapturingExporter exporter;
  auto manager = kit::metrics::NewManager();
  auto intervals = ticker::NewIntervalFactory(std::make_shared<ticker::DefaultRandomizer>());
  const ControlOptions all{.Device = report::NewDevice("d", "h", "1"),
                           .Context = runtime::Background(),
                           .Exporter = &exporter,
                           .Manager = manager.get(),
                           .Factory = &intervals,
                           .Logger = logger::Logger(),
                           .ListedReports = std::nullopt};
  const std::vector<std::pair<std::string, std::function<void(ControlOptions&)>>> cases = {
      {"missing device", [](ControlOptions& o) { o.Device.reset(); }},
      {"missing exporter", [](ControlOptions& o) { o.Exporter = nullptr; }},
      {"missing manager", [](ControlOptions& o) { o.Manager = nullptr; }},
      {"missing logger", [](ControlOptions& o) { o.Logger.reset(); }},
      {"missing context", [](ControlOptions& o) { o.Context.reset(); }},
      {"missing factory", [](ControlOptions& o) { o.Factory = nullptr; }},
  };
  for (const auto& [missing, leaveOut] : cases) {
    ControlOptions options = all;
    leaveOut(options);
    auto control = NewControl(std::move(options));
    ASSERT_FALSE(control) << missing;
    EXPECT_EQ(control.error().Message(), missing);
  }
  // With everything missing, the first check names its option.
  auto none = NewControl({});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "missing device");
  EXPECT_TRUE(NewControl(all));
}

// Two configurations of "if" give two reporters. IntervalsForReport returns one period per
// configuration and an empty list for a report the table does not hold.
TEST_F(ControlFixture, ReportOfTwoProfilesRunsTwoReportersThatReachTheExporter) {
  auto control = New();
  auto err = Await(control->Init(device_.Override, {IfReport("a.yml"), IfReport("b.yml")}, {}));
  ASSERT_FALSE(err) << err;
  EXPECT_EQ(Entries(*control),
            (std::vector<std::string>{"active-report if a.yml", "active-report if b.yml"}));
  EXPECT_EQ(control->IntervalsForReport("if"), (std::vector<std::chrono::nanoseconds>{60s, 60s}));
  EXPECT_TRUE(control->IntervalsForReport("other").empty());

  // Neither the table nor the report has a start delay, so a 1 ns advance makes the first poll and
  // each reporter's first send fall due. Each reporter then sends one batch of the two rows, and
  // the second record carries index 2.
  Advance(1ns);
  for (int i = 0; i < 2; ++i) {
    auto batch = NextBatch();
    ASSERT_EQ(batch->size(), 2u);
    EXPECT_EQ((*batch)[1].Fields[0].Label, "index");
    EXPECT_EQ(std::get<std::int64_t>((*batch)[1].Fields[0].Value), 2);
  }
  // Init has already ended without error, so WaitForInit returns that result at once.
  auto waited = Await(control->WaitForInit(ctx_));
  EXPECT_FALSE(waited) << waited;
}

// With only "status" listed, "if" gets no entry. Start and Stop of "if" succeed with only a log
// line, and it never registers with the tracker. Update does not skip unlisted reports: it fails
// as for an unknown one.
TEST_F(ControlFixture, OnlyListedReportsGetAnEntry) {
  auto options = Options();
  options.ListedReports = {{"status"}};
  auto control = New(std::move(options));
  ASSERT_FALSE(Await(control->Init(device_.Override, {IfReport(), StatusReport()}, {})));
  EXPECT_EQ(Entries(*control), std::vector<std::string>{"active-report status status.yml"});
  EXPECT_FALSE(Await(control->Start("if")));
  EXPECT_FALSE(Await(control->Stop("if")));
  EXPECT_TRUE(Logged("control start skipped, not in onlyTheseReports"));
  EXPECT_TRUE(Logged("control stop skipped, not in onlyTheseReports"));
  EXPECT_TRUE(tracker_->GetReportsForOID(kIfTable).empty());
  auto update = Await(control->Update("if", std::nullopt, DesiredReportState::Enabled));
  EXPECT_EQ(update.Message(), "tried to update unknown report: if");
}

TEST_F(ControlFixture, OverrideDisablesAReportAndItsChangeAppliesWhenStarted) {
  config::Change change;
  change.Metrics["index"].Enabled = config::Enabled::False;
  change.Metrics["descr"].Enabled = config::Enabled::True;
  // The first member switches the report off and the second is the override's change for it.
  device_.Override.Reports["if"] = {false, change};
  auto control = New();
  // Init stores the change even for the disabled report, and the inactive entry shows it in its
  // JSON form. Start then applies it: index becomes a disabled metric. A second Start fails as
  // already active, and a name never configured fails as unknown.
  ASSERT_FALSE(Await(control->Init(device_.Override, {IfReport()}, {})));
  auto inactive = Await(control->Inspect(false));
  ASSERT_EQ(inactive.size(), 1u);
  EXPECT_EQ(inactive[0]["type"], "inactive-report");
  EXPECT_EQ(inactive[0]["change"]["Metrics"]["index"]["Enabled"], 2);
  EXPECT_EQ(CountTasks("reporter", name_), 0u);

  ASSERT_FALSE(Await(control->Start("if")));
  auto active = Await(control->Inspect(false));
  ASSERT_EQ(active.size(), 1u);
  EXPECT_EQ(active[0]["disabled-metrics"], nlohmann::ordered_json::array({"index"}));
  auto again = Await(control->Start("if"));
  EXPECT_EQ(again.Message(), "tried to start already-active report: if");
  EXPECT_EQ(Await(control->Start("nope")).Message(), "tried to start unknown report: nope");
}

TEST_F(ControlFixture, IntervalOfTheReportsProtocol) {
  auto control = New();
  // The first interval is the SNMP one and the second the gNMI one; only the gNMI one has a delay.
  // That is why the wanted interval's Delay also serves as the expected IsReportGnmi result. The
  // third is never chosen here.
  const config::Intervals intervals{{10s, false}, {20s, true}, {30s, false}};
  struct Case {
    std::vector<std::string> sources;
    config::Interval want;
  };
  // No sources, or only the SNMP table, count as SNMP. Adding telemetry makes the report gNMI.
  const std::vector<Case> cases = {
      {{}, {10s, false}},
      {{"if"}, {10s, false}},
      {{"if", "telemetry"}, {20s, true}},
  };
  for (const auto& c : cases) {
    config::Report report;
    report.Sources = c.sources;
    EXPECT_EQ(control->IsReportGnmi(report), c.want.Delay);
    EXPECT_EQ(control->IntervalForProtocol(report, intervals), c.want);
  }
}

TEST_F(ControlFixture, StopWithdrawsTheDependenciesAndEndsTheReporters) {
  auto control = New();
  ASSERT_FALSE(Await(control->Init(device_.Override, {IfReport("a.yml"), IfReport("b.yml")}, {})));
  // Reporter tasks are counted as they register, so the test waits for both rather than checking
  // once.
  runtime::WaitFor("two reporter tasks", [&] { return CountTasks("reporter", name_) == 2; });
  EXPECT_EQ(tracker_->GetReportsForOID(kIfTable).size(), 2u);

  // The tracker drops the reports' dependency before Stop returns. The reporter tasks, and the
  // table's poller now that no report depends on it, end only afterwards. Both configurations
  // remain as inactive entries.
  ASSERT_FALSE(Await(control->Stop("if")));
  EXPECT_TRUE(tracker_->GetReportsForOID(kIfTable).empty());
  runtime::WaitFor("the reporters and the poller to end",
                   [&] {
                     return CountTasks("reporter", name_) + CountTasks("snmp-poller", name_) == 0;
                   });
  EXPECT_EQ(Entries(*control),
            (std::vector<std::string>{"inactive-report if a.yml", "inactive-report if b.yml"}));
  EXPECT_EQ(Await(control->Stop("if")).Message(), "tried to stop already-stopped report: if");
  EXPECT_EQ(Await(control->Stop("nope")).Message(), "tried to stop unknown report: nope");
}

TEST_F(ControlFixture, UpdateByDesiredStateAndActivity) {
  auto control = New();
  ASSERT_FALSE(Await(control->Init(device_.Override, {IfReport()}, {})));
  // From here the report is inactive. Each step below starts from the state the step before it
  // left.
  ASSERT_FALSE(Await(control->StopAllReports()));
  config::Change faster;
  faster.Interval = config::Intervals{{30s, false}, {}, {}};
  config::Change metricsOnly;
  metricsOnly.Metrics["descr"].Enabled = config::Enabled::False;

  struct Step {
    std::optional<config::Change> change;
    DesiredReportState desired;
    std::vector<std::chrono::nanoseconds> periods;  // empty: inactive afterwards
    std::string log;
  };
  // Trace: 1 stores the faster change and leaves the report stopped. 2 keeps it stopped. 3 starts
  // it with 30 s from the change. 4 has no change, which clears the stored one, and restarts the
  // running report at the configured 60 s. 5 restarts it with a change that sets metrics only, so
  // it stays at 60 s. 6 stops it while storing the faster change.
  const std::vector<Step> steps = {
      {faster, DesiredReportState::Disabled, {}, ""},
      {faster, DesiredReportState::Current, {}, "disabled report left disabled"},
      {faster, DesiredReportState::Enabled, {30s}, "starting inactive or disabled report"},
      {std::nullopt, DesiredReportState::Current, {60s}, "restarted currently-running report"},
      {metricsOnly, DesiredReportState::Enabled, {60s}, "restarting running report"},
      {faster, DesiredReportState::Disabled, {}, "disabling report (changes applied at restart)"},
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& step = steps[i];
    auto err = Await(control->Update("if", step.change, step.desired));
    EXPECT_FALSE(err) << err;
    EXPECT_EQ(control->IntervalsForReport("if"), step.periods);
    if (!step.log.empty()) {
      EXPECT_TRUE(Logged(step.log));
    }
  }
  // The stored change shows on the stopped report.
  auto entries = Await(control->Inspect(false));
  ASSERT_EQ(entries.size(), 1u);
  // 30 s in nanoseconds, the unit in which the inspect document gives the stored period.
  EXPECT_EQ(entries[0]["change"]["Interval"]["Snmp"]["Period"], 30'000'000'000);
}

// The second Init drops both old configurations and starts the new one. An Enabled update of the
// running report then leaves a single reporter, not two.
TEST_F(ControlFixture, SecondInitReplacesTheConfigurations) {
  auto control = New();
  ASSERT_FALSE(
      Await(control->Init(device_.Override, {IfReport("old-a.yml"), IfReport("old-b.yml")}, {})));
  ASSERT_FALSE(Await(control->StopAllReports()));
  ASSERT_FALSE(Await(control->Init(device_.Override, {IfReport("new.yml")}, {})));
  EXPECT_EQ(Entries(*control), std::vector<std::string>{"active-report if new.yml"});
  ASSERT_FALSE(Await(control->Update("if", std::nullopt, DesiredReportState::Enabled)));
  EXPECT_EQ(Entries(*control), std::vector<std::string>{"active-report if new.yml"});
}

TEST_F(ControlFixture, FailedStartLeavesNothingPolledAndReleasesInitWaiters) {
  struct Case {
    std::string name;
    std::optional<config::Change> change;
    ReportPtr report;
    std::string err;
  };
  // The SNMP period is zero and the gNMI one is not. The report has only SNMP sources, so the zero
  // period is the one chosen, and the start fails.
  config::Change zero;
  zero.Interval = config::Intervals{{0s, false}, {60s, false}, {}};
  // The loader refuses such a script; a report made otherwise still fails to start.
  auto without_exports = std::make_shared<config::Report>(*IfReport());
  config::Script script;
  script.Type = "starlark";
  script.Code = "x = 1\n";
  script.Path = "if.yml";
  without_exports->Script = std::make_shared<const config::Script>(std::move(script));
  // The table registers before the lookup fails, and must not stay polled.
  auto unknown_lookup = std::make_shared<config::Report>(*IfReport());
  config::Script lookup;
  lookup.Type = "starlark";
  // The script looks up an object that no source of the device covers, so the start fails after
  // the table has already registered.
  lookup.Code =
      "load(\"zendor\", \"source\")\n"
      "def process(record, row):\n"
      "    record.append(\"x\", source.lookup(\"1.3.6.1.2.1.99.1.0\"))\n";
  lookup.Path = "if.yml";
  unknown_lookup->Script = std::make_shared<const config::Script>(std::move(lookup));
  // The error names the report, its origin "if.yml" with a position, and the cause that follows.
  const std::string prefix = "report if at if.yml:1:1 could not start: ";
  const std::vector<Case> cases = {
      {"zero period", zero, IfReport(), prefix + "report if: invalid interval"},
      {"script without exports", std::nullopt, without_exports,
       prefix + "report if: missing exports"},
      {"lookup outside every source", std::nullopt, unknown_lookup,
       prefix + "unknown object 1.3.6.1.2.1.99.1.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // device_.Override is a fixture member shared across cases; setting the same key each time
    // replaces the previous case's change.
    device_.Override.Reports["if"] = {std::nullopt, c.change};
    auto control = New();
    // The waiter is spawned before Init and is still pending then, so it shows that WaitForInit is
    // released by the failed Init with the same error.
    auto waiter = runtime::SpawnFuture(control->WaitForInit(ctx_));
    EXPECT_TRUE(runtime::Pending(waiter));

    auto err = Await(control->Init(device_.Override, {c.report}, {}));
    EXPECT_EQ(err.Message(), c.err);
    // Whatever the cause, nothing stays registered for the table and its poller ends.
    EXPECT_TRUE(tracker_->GetReportsForOID(kIfTable).empty());
    runtime::WaitFor("the poller to end", [&] { return CountTasks("snmp-poller", name_) == 0; });
    EXPECT_EQ(runtime::Ready(waiter, "the init waiter").Message(), c.err);
  }
}

TEST_F(ControlFixture, SuspendStopsOnlySuspendableReportersAndResumeRestartsThem) {
  auto control = New();
  ASSERT_FALSE(Await(control->Init(device_.Override, {IfReport(), StatusReport()}, {})));
  // Both reporters' first batches are read so that the queue holds nothing from before the
  // suspend.
  Advance(1ns);
  NextBatch();
  NextBatch();
  runtime::WaitFor("both reporters to run", [&] { return CountTasks("reporter", name_) == 2; });

  // Only the if reporter is suspendable. Its task ends while the status reporter keeps running,
  // and both still have entries. Resume starts a new task for the reporter whose task ended,
  // bringing the count back to two.
  auto err = Await(control->Suspend(10s));
  EXPECT_FALSE(err) << err;
  EXPECT_TRUE(Logged("control suspend done with wg wait"));
  runtime::WaitFor("the suspended reporter to end",
                   [&] { return CountTasks("reporter", name_) == 1; });
  auto entries = Await(control->Inspect(false));
  ASSERT_EQ(entries.size(), 2u);  // suspended reporters stay listed

  Await(control->Resume());
  runtime::WaitFor("the resumed reporter", [&] { return CountTasks("reporter", name_) == 2; });
  // The resumed reporter exports only what the table's next poll brings.
  Advance(1ns);
  clock_.Advance(60s);
  exporter::Batch batch;
  // The status reporter may send first, so batches are read until one comes from "if".
  do {
    batch = NextBatch();
  } while (batch->at(0).Name != "if");
}

// The table's first poll waits a random start delay.
class DelayedTableFixture : public ControlFixture {
 protected:
  // The table is polled every 60 s, with a random start delay before the first poll.
  DelayedTableFixture() : ControlFixture({60s, true}) {}
};

TEST_F(DelayedTableFixture, TriggerRunsEveryReportOnceOnPolledData) {
  auto options = Options();
  options.DisablePolling = true;
  auto control = New(std::move(options));
  // With polling disabled, the reporters run through the trigger below.
  ASSERT_FALSE(Await(control->Init(device_.Override, {IfReport()}, {})));
  // The trigger stays pending until the table has been polled once.
  auto trigger = runtime::SpawnFuture(control->TriggerAllReports(ctx_));
  EXPECT_TRUE(runtime::Pending(trigger)) << "ran before the table was polled";
  // The delay is shorter than the period, within which a triggered run waits.
  Advance(60s - 1ns);
  // Sent counts the records handed to the exporter: the table's two rows.
  EXPECT_EQ(runtime::Ready(trigger, "the triggered runs").Sent, 2u) << "the records handed over";
  EXPECT_TRUE(Logged("triggering all reports"));
  EXPECT_EQ(NextBatch()->size(), 2u);
}

}  // namespace
}  // namespace zendor::device
