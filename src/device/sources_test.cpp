/*
 * Exercises Sources together with the Tracker over replayed SNMP records and one recorded gNMI
 * subscription, with every poll timer driven by a manual clock. Each DeviceFixture builds one
 * device from its own clone of a registry, starts its sources, and on destruction cancels its
 * context and waits until its poller, client and reader tasks are gone. Tests add and delete
 * reports through the tracker, then check the polled object reports share, the period tightened in
 * the device's registry, join index filters and metadata ratios, gNMI subscriptions, and what
 * scripts see through the bridge methods. Time moves only when a test advances the clock, so poll
 * counts are exact.
 */
#include "device/sources.h"

#include <algorithm>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "backends/replay.h"
#include "config/yaml/yaml_parse.h"
#include "device/tracker.h"
#include "gnmi/gnmirec/parse.h"
#include "gnmi/tree/testing/script_text.h"
#include "kit/metrics/manager.h"
#include "lib/kit/runtime/io.h"
#include "lib/kit/runtime/manual_clock.h"
#include "lib/kit/runtime/signal.h"
#include "lib/kit/runtime/testing/tasks.h"
#include "lib/kit/runtime/testing/wait_for.h"
#include "logger/testing/capture_writer.h"
#include "script/engine.h"
#include "script/script.h"
#include "snmp/snmprec/reader.h"

namespace zendor::device {
namespace {

using namespace std::chrono_literals;
namespace runtime = kit::runtime;
using runtime::Await;
using runtime::CountTasks;

// The interface table, its index and description columns, and the system group; the replayed
// records below hold values under each, and the registry names sources at the table and group
// OIDs.
const std::string kIfTable = "1.3.6.1.2.1.2.2";
const std::string kIfIndex = "1.3.6.1.2.1.2.2.1.1";
const std::string kIfDescr = "1.3.6.1.2.1.2.2.1.2";
const std::string kSystem = "1.3.6.1.2.1.1";
// Written without the leading slash: the registry's gNMI source prefixes "/", while the
// recording's subscription-path uses this form as given.
const std::string kGnmiPath = "interfaces/interface[name=eth0]/state";

using Filter = std::optional<std::vector<std::string>>;

// Records in "oid|type|value" form: the system group's objects plus two interface rows, 1 and 2,
// so an index filter can keep exactly one of them.
const std::string kRecords =
    "1.3.6.1.2.1.1.1.0|4|edge router\n"
    "1.3.6.1.2.1.1.2.0|6|1.3.6.1.4.1.9.1.1\n"
    "1.3.6.1.2.1.1.5.0|4|r1\n"
    "1.3.6.1.2.1.2.2.1.1.1|2|1\n"
    "1.3.6.1.2.1.2.2.1.1.2|2|2\n"
    "1.3.6.1.2.1.2.2.1.2.1|4|eth0\n"
    "1.3.6.1.2.1.2.2.1.2.2|4|eth1\n";

// Every source made here has origin "sources.yml", which Inspect reports per SNMP object.
std::shared_ptr<const config::Source> SnmpSource(std::string name, std::string kind,
                                                 std::string oid, config::Interval interval,
                                                 config::Join join = {},
                                                 std::vector<std::string> list = {}) {
  auto source = std::make_shared<config::Source>();
  source->Name = std::move(name);
  source->Kind = std::move(kind);
  source->OID = std::move(oid);
  source->Interval = interval;
  source->Join = std::move(join);
  source->List = std::move(list);
  source->Origin = "sources.yml";
  return source;
}

// The factory's registry: an interface table at 300 s, the system group, a
// joined table and one gNMI source at 10 s named by the report "fast".
config::Sources Registry(config::Interval table_interval = {300s, false}) {
  // A join needs a refresh count for each of its groups; the "meta" group gets 1 here, and a join
  // without one fails to watch, as JoinTableWithoutRefreshCountIsNotWatched shows.
  config::Join join;
  join.Index = kIfIndex;
  join.Group = {{"meta", {kIfDescr}}};
  join.Refresh.Group->Store("meta", int64_t{1});
  // The gNMI source samples every 10 s; GnmiSampleIntervalFollowsTheReportPeriod checks that a
  // report named "fast" replaces that interval.
  auto gnmi = std::make_shared<config::Source>();
  gnmi->Name = "telemetry";
  gnmi->Path = "/" + kGnmiPath;
  gnmi->Mode = "SAMPLE";
  gnmi->Extra.SampleInterval = 10s;
  gnmi->Reports = {"fast"};
  // The "odd" source has a kind no watcher accepts, so GetSnmpObject on its OID fails at watch
  // time rather than at look-up.
  return config::NewSources(
      {{"core",
        {SnmpSource("if", "table", kIfTable, table_interval),
         SnmpSource("system", "group", kSystem, {60s, false}, {}, {"1.3.6.1.2.1.1.5.0"}),
         SnmpSource("joined", "table", "1.3.6.1.4.1.8.1", {300s, false}, join),
         SnmpSource("odd", "bogus", "1.3.6.1.4.1.8.2", {60s, false}), gnmi}}});
}

// filtered becomes FilteredMetrics, keyed by column OID; metadata becomes the report's metadata
// period, which sets a join table's refresh ratio, e.g. 1 h over a 300 s source gives 12.
std::shared_ptr<const config::Report> MakeReport(const std::string& name, const std::string& yaml,
                                                 std::map<std::string, std::vector<std::string>>
                                                     filtered = {},
                                                 std::chrono::nanoseconds metadata = {}) {
  auto root = config::ParseYaml(yaml);
  EXPECT_TRUE(root) << root.error();
  auto report = config::DecodeReport(**root, config::StarlarkScripts());
  EXPECT_TRUE(report) << report.error();
  // Name and origin are set after decoding, so tests choose them regardless of the YAML.
  report->Name = name;
  report->Origin = name + ".yml";
  report->FilteredMetrics = std::move(filtered);
  report->MetadataInterval.Period = metadata;
  return std::make_shared<const config::Report>(std::move(*report));
}

// A report reading the interface table as a metric every period.
std::shared_ptr<const config::Report> TableReport(const std::string& name, std::string period) {
  return MakeReport(name, "interval: " + period + R"(
fields:
  descr: !snmp {table: 1.3.6.1.2.1.2.2, value: 1.3.6.1.2.1.2.2.1.2, metric: true}
)");
}

// Answers no intervals for any report.
class NoReporters : public ReportIntervals {
 public:
  std::vector<std::chrono::nanoseconds> IntervalsForReport(const std::string&) const override {
    return {};
  }
};

// Runs one bridge call against a ScriptText builder and returns its text, e.g. "None" when the
// device has no matching object or protocol.
std::string Text(const std::function<void(scriptvalue::ScriptValueBuilder&)>& value) {
  gnmi::tree::ScriptText out;
  value(out);
  return out.Text();
}

// One device's sources and tracker over recorded SNMP and gNMI data, on a
// manual clock shared with its poll tasks.
class DeviceFixture {
 public:
  DeviceFixture(const config::Sources& registry, bool snmp, bool gnmi,
                const std::string& records = kRecords) {
    // A process-wide counter gives each fixture its own device name, so task counts and replayed
    // data, both keyed by name, never mix between fixtures, even two alive at once.
    static std::atomic<int> next{0};
    name_ = "dev-" + std::to_string(next++);
    // Cancelling ctx_ in the destructor ends every task Start and the tracker begin on this
    // device.
    std::tie(ctx_, cancel_) = runtime::WithCancel(runtime::Background());
    auto parsed = snmp::snmprec::ParseSnmprec(records, "dev.snmprec", {}, {});
    EXPECT_TRUE(parsed) << parsed.error();
    data_.Snmp = std::make_shared<const common::ParsedOIDs>(std::move(*parsed));
    // One update setting eth0's state/oper-status to "UP", stored under its subscription path for
    // the replay backend.
    auto recording = gnmi::gnmirec::Parsegnmirec(
        "subscription-path: " + kGnmiPath + R"(
{"update": {"prefix": {"elem": [{"name": "interfaces"}, {"name": "interface", "key": {"name": "eth0"}}]},
  "update": [{"path": {"elem": [{"name": "state"}, {"name": "oper-status"}]}, "val": {"stringVal": "UP"}}]}
}
)",
        name_);
    EXPECT_TRUE(recording) << recording.error();
    data_.Gnmi[recording->SubscriptionPath] = recording->Subs;

    // SNMP v2c with one worker; the snmp and gnmi flags decide which sides Start builds, letting
    // tests make devices with either protocol, both, or neither.
    config::Settings own;
    own.Snmp.emplace();
    own.Snmp->Version = config::Version::V2c;
    own.Snmp->Port = 161;
    own.Snmp->Timeout = 1s;
    own.Snmp->Workers = 1;
    own.Snmp->Community = kit::secret::Secret("public");
    own.Snmp->MaxOids = 10;
    own.Snmp->MaxRepetitions = 5;
    own.Snmp->Enabled = snmp ? config::Enabled::True : config::Enabled::False;
    own.Gnmi.emplace();
    own.Gnmi->Port = "9339";
    own.Gnmi->Enabled = gnmi;
    device_.Name = name_;
    device_.Host = "127.0.0.1";
    device_.DeviceId = "id-7";
    // The device takes these settings as its only layer.
    device_.Configure({&own});

    // The replay backends serve data by device name, so the recording is stored under name_.
    common::SimulatedData recorded = common::NewSimulatedData();
    recorded.Set(name_, data_);
    backends_ = std::make_unique<backends::ReplayBackends>(
        std::move(recorded), kit::runtime::Runtime::Process().Blocking(),
        kit::runtime::Runtime::Process().Blocking(), kit::runtime::Runtime::Process().Blocking());
    // The sources get a clone of the registry, so changes one device makes never reach the shared
    // factory or another device.
    sources_ = std::make_unique<Sources>(registry.Clone(), logger::Logger::New(log_), intervals_,
                                         "b1", clock_);
    // The tracker reads the sources and is installed as their OID-to-reports lookup before Start,
    // so PollingMetrics can name reports from the first poll on.
    tracker_ = std::make_unique<Tracker>(*sources_, logger::Logger::New(log_));
    sources_->SetOIDToReportsLookup(tracker_.get());
    // No probe metrics are passed; the start must succeed for every protocol combination the tests
    // use.
    auto err = Await(sources_->Start(ctx_, device_, *backends_, *manager_, {}));
    EXPECT_FALSE(err) << err;
  }

  ~DeviceFixture() {
    // Cancel first, then wait for all three task kinds under this name to reach zero; a later
    // fixture's task counts would otherwise see leftovers.
    cancel_();
    runtime::WaitFor("the device's tasks to end", [&] {
      return CountTasks("snmp-poller", name_) + CountTasks("snmp-client", name_) +
                 CountTasks("gnmi-reader", name_) == 0;
    });
  }

  // Replaced poll tasks take a moment to end.
  void WaitForPollers(std::size_t n) const {
    runtime::WaitFor("the poll tasks to settle",
                     [&] { return CountTasks("snmp-poller", name_) == n; });
  }

  // Runs the poll tasks that are due after d.
  void Advance(std::chrono::nanoseconds d) {
    // Waits for a timer to be pending before moving time, so an advance cannot pass before a poll
    // task has armed its next tick.
    clock_.BlockUntilPending(1);
    clock_.Advance(d);
  }

  // The script text Lookup gives for oid on this device.
  std::string Lookup(const std::string& oid) const {
    return Text([&](auto& out) { sources_->Lookup(oid, out); });
  }

  bool Logged(std::string_view text) const { return log_->Contains(text); }

  // Members are public so tests reach the clock, context, log and tracker directly.
  std::string name_;
  runtime::ManualClock clock_;
  runtime::Context ctx_;
  runtime::CancelFunc cancel_;
  common::DeviceSimulatedData data_;
  std::unique_ptr<backends::ReplayBackends> backends_;
  config::Device device_;
  std::shared_ptr<logger::CaptureWriter> log_ = std::make_shared<logger::CaptureWriter>();
  std::shared_ptr<kit::metrics::Manager> manager_ = kit::metrics::NewManager();
  // Declared after clock_ and before sources_, so both the factory and the clock it uses outlive
  // the sources, as the Sources constructor requires.
  ticker::IntervalFactory intervals_ =
      ticker::NewIntervalFactory(std::make_shared<ticker::DefaultRandomizer>(), clock_);
  std::unique_ptr<Sources> sources_;
  std::unique_ptr<Tracker> tracker_;
};

// The "fetches-total" figure of the object's current polling state for oid; 0 before any poll has
// recorded one.
double FetchesOf(const snmp::Object& object, const std::string& oid) {
  auto state = object.GetPollingMetricsForTesting()->GetStateForOID(oid, "curr");
  return state && state->contains("fetches-total") ? state->at("fetches-total") : 0;
}

// The slow report also looks the table up from its script: a second,
// non-metric registration of the same OID.
std::shared_ptr<const config::Report> SlowReportWithLookup() {
  // Reads the table both as a metric field and through source.lookup, so it registers the same OID
  // twice with the tracker.
  return MakeReport("slow", R"(interval: 60s
fields:
  descr: !snmp {table: 1.3.6.1.2.1.2.2, value: 1.3.6.1.2.1.2.2.1.2, metric: true}
script: !starlark |
  def process(records):
      source.lookup("1.3.6.1.2.1.2.2")
      return records
)");
}

// Two reports, at 30 s and 60 s, over one OID share a single object and poll task, and the
// registry period becomes the shorter: min(30 s, 60 s, 300 s) is 30 s.
TEST(TrackerTest, ReportsSharingAnOidShareOnePollerAtTheShortestPeriod) {
  DeviceFixture device(Registry(), true, false);
  auto fast = TableReport("fast", "30s");
  auto slow = SlowReportWithLookup();
  NoReporters none;

  auto fast_objects = device.tracker_->Add(device.ctx_, fast, none);
  ASSERT_TRUE(fast_objects) << fast_objects.error();
  auto slow_objects = device.tracker_->Add(device.ctx_, slow, none);
  ASSERT_TRUE(slow_objects) << slow_objects.error();
  auto table = slow_objects->Find(snmp::OID(kIfTable));
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(fast_objects->Find(snmp::OID(kIfTable)), table);
  EXPECT_EQ(device.sources_->Source(kIfTable)->Interval.Period, 30s);
  EXPECT_EQ(CountTasks("snmp-poller", device.name_), 1u);
  EXPECT_EQ(device.tracker_->GetReportsForOID(kIfTable),
            (std::vector<std::shared_ptr<const config::Report>>{fast, slow}));
  EXPECT_TRUE(device.tracker_->GetReportsForOID("1.3.6.1.9").empty());

  // The first poll is due at once; one nanosecond releases it, and a further 30 s releases exactly
  // one more.
  device.Advance(1ns);
  runtime::WaitFor("the first poll", [&] { return FetchesOf(*table, kIfTable) == 1; });
  device.Advance(30s);
  runtime::WaitFor("a poll one 30 s period later", [&] { return FetchesOf(*table, kIfTable) == 2; });

  // The remaining report keeps the poller and its tightened period.
  device.tracker_->Del({fast});
  EXPECT_NE(device.Lookup(kIfTable), "None");
  EXPECT_EQ(device.sources_->Source(kIfTable)->Interval.Period, 30s);
  device.Advance(30s);
  runtime::WaitFor("a poll after the fast report left", [&] { return FetchesOf(*table, kIfTable) == 3; });

  // Both of the slow report's registrations go before the poller stops.
  device.tracker_->Del({slow});
  EXPECT_EQ(device.Lookup(kIfTable), "None");
  device.WaitForPollers(0);
  EXPECT_TRUE(device.tracker_->GetReportsForOID(kIfTable).empty());
  EXPECT_TRUE(device.Logged(R"("count":0,"action":"Stop")"));
}

// Here the 60 s report comes first; the later 30 s report tightens the source and re-watches the
// same object on a new interval, so the old poll task ends and one remains.
TEST(TrackerTest, AShorterReportLaterRewatchesTheObject) {
  DeviceFixture device(Registry(), true, false);
  NoReporters none;
  auto slow = device.tracker_->Add(device.ctx_, SlowReportWithLookup(), none);
  ASSERT_TRUE(slow) << slow.error();
  EXPECT_EQ(device.sources_->Source(kIfTable)->Interval.Period, 60s);
  auto fast = device.tracker_->Add(device.ctx_, TableReport("fast", "30s"), none);
  ASSERT_TRUE(fast) << fast.error();
  EXPECT_EQ(fast->Find(snmp::OID(kIfTable)), slow->Find(snmp::OID(kIfTable)));
  EXPECT_EQ(device.sources_->Source(kIfTable)->Interval.Period, 30s);
  EXPECT_TRUE(device.Logged("adjusting interval"));
  device.WaitForPollers(1);
}

// A zero interval is rejected with an error, and the registry keeps the 60 s the earlier report
// set.
TEST(TrackerTest, AReportWithoutAPeriodTightensNothing) {
  DeviceFixture device(Registry(), true, false);
  NoReporters none;
  auto slow = device.tracker_->Add(device.ctx_, SlowReportWithLookup(), none);
  ASSERT_TRUE(slow) << slow.error();
  auto zero = device.tracker_->Add(device.ctx_, TableReport("zero", "0s"), none);
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().Message(), "report zero: invalid interval");
  EXPECT_EQ(device.sources_->Source(kIfTable)->Interval.Period, 60s);
}

// With the delay flag set on a 300 s source, a script-only lookup at 30 s leaves the period at 300
// s and logs why.
TEST(TrackerTest, ScriptLookupAloneNeverShortensADelayedSource) {
  DeviceFixture device(Registry({300s, true}), true, false);
  auto report = MakeReport("lookup", R"(interval: 30s
script: !starlark |
  def process(records):
      source.lookup("1.3.6.1.2.1.2.2")
      return records
)");
  NoReporters none;
  ASSERT_TRUE(device.tracker_->Add(device.ctx_, report, none));
  EXPECT_EQ(device.sources_->Source(kIfTable)->Interval.Period, 300s);
  EXPECT_TRUE(device.Logged("source has initial delay and longer interval than report"));
}

// Two devices from one factory registry: the join filter and a metadata ratio of 12 (1 h over 300
// s) land only in the first device's clone, while the second device and the factory keep no filter
// and 0.
TEST(TrackerTest, JoinSettingsReachOnlyTheDevicesOwnRegistry) {
  const config::Sources factory = Registry();
  DeviceFixture first(factory, true, false);
  DeviceFixture second(factory, true, false);
  const std::string joined = "1.3.6.1.4.1.8.1";
  auto report = MakeReport("ifaces", R"(interval: 300s
fields:
  descr: !snmp {table: 1.3.6.1.4.1.8.1, value: 1.3.6.1.2.1.2.2.1.2, metric: true}
)",
                           {{kIfIndex, {"2"}}}, 1h);
  NoReporters none;
  auto objects = first.tracker_->Add(first.ctx_, report, none);
  ASSERT_TRUE(objects) << objects.error();

  auto mine = first.sources_->Source(joined);
  EXPECT_EQ(mine->Join.IndexFilter, std::vector<std::string>{"2"});
  EXPECT_EQ(mine->Join.Refresh.Index, 12);
  auto theirs = second.sources_->Source(joined);
  EXPECT_FALSE(theirs->Join.IndexFilter);
  EXPECT_EQ(theirs->Join.Refresh.Index, 0);
  EXPECT_EQ(factory.Find(joined)->Join.Refresh.Index, 0);

  // The join table of the first device was built with the filter: one row.
  auto table = objects->Find(snmp::OID(joined));
  first.Advance(1ns);
  ASSERT_TRUE(Await(table->WaitForSync().Wait(first.ctx_)));
  EXPECT_EQ(table->Indexes(), std::vector<std::string>{"2"});
}

// Table-driven check of AdjustJoinTableFilterAndMetadata: its return says whether the source
// changed, and the source ends with the expected filter and ratio.
TEST(TrackerTest, JoinFilterAndMetadataRatio) {
  struct Case {
    std::string name;
    std::map<std::string, std::vector<std::string>> filtered;
    std::chrono::nanoseconds metadata;
    bool meta_group;
    std::optional<std::vector<std::string>> held;
    bool changed;
    std::optional<std::vector<std::string>> filter;
    int64_t ratio;
  };
  const std::vector<std::string> nine = {"9"};
  // A filter keyed by the join index column replaces the held {"9"}; a filter on another column
  // clears a held filter and changes nothing when none is held; 1 h over 300 s gives ratio 12; 60
  // s over 300 s gives 1, not 0; without a meta group no ratio is set.
  const std::vector<Case> cases = {
      {"filter for the index column", {{kIfIndex, {"1", "3"}}}, 0s, true, nine, true,
       std::vector<std::string>{"1", "3"}, 0},
      {"no filter entry clears the filter", {{"1.3.6.9", {"1"}}}, 0s, true, nine, true,
       std::nullopt, 0},
      {"no filter entry and none held", {{"1.3.6.9", {"1"}}}, 0s, true, std::nullopt, false,
       std::nullopt, 0},
      {"hourly metadata on 300 s", {}, 1h, true, std::nullopt, true, std::nullopt, 12},
      {"metadata faster than the source", {}, 60s, true, std::nullopt, true, std::nullopt, 1},
      {"no meta group", {}, 1h, false, std::nullopt, false, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    config::Source source = *SnmpSource("joined", "table", "1.3.6.1.4.1.8.1", {300s, false});
    source.Join.Index = kIfIndex;
    source.Join.IndexFilter = c.held;
    if (c.meta_group) source.Join.Refresh.Group->Store("meta", int64_t{1});
    config::Report report;
    report.FilteredMetrics = c.filtered;
    report.MetadataInterval.Period = c.metadata;
    EXPECT_EQ(AdjustJoinTableFilterAndMetadata(report, source), c.changed);
    EXPECT_EQ(source.Join.IndexFilter, c.filter);
    EXPECT_EQ(source.Join.Refresh.Index, c.ratio);
    // A set ratio is also stored as the meta group's refresh count.
    if (c.ratio != 0) {
      EXPECT_EQ(source.Join.Refresh.Group->Load("meta"), config::YamlValue(c.ratio));
    }
  }
}

// The report's 60 s replaces the source's 10 s sample interval, even though it is longer, and the
// source is subscribed.
TEST(TrackerTest, GnmiSampleIntervalFollowsTheReportPeriod) {
  DeviceFixture device(Registry(), false, true);
  auto report = MakeReport("fast", "interval: 60s\nsources: [telemetry]\n");
  NoReporters none;
  ASSERT_TRUE(device.tracker_->Add(device.ctx_, report, none));
  EXPECT_EQ(device.sources_->GnmiSource("telemetry")->Extra.SampleInterval, 60s);
  EXPECT_TRUE(device.sources_->IsGnmiSubscribed("telemetry"));
  EXPECT_TRUE(device.Logged("updating gnmi subscription interval to match report"));
  runtime::WaitFor("the recorded value in the tree", [&] {
    // A path without keys matches eth0's state, the one interface in the recording.
    return Text([&](auto& out) { device.sources_->Select("interfaces/interface/state", false, out); }) ==
           R"([{"oper-status":"UP"}])";
  });

  // Unchanged and subscribed: no second subscription.
  auto source = *device.sources_->GnmiSource("telemetry");
  EXPECT_FALSE(device.sources_->UpdateGnmi(device.ctx_, source));
  EXPECT_TRUE(device.Logged("not resubscribing because interval is unchanged"));

  // Without SNMP there is no "snmp" key; with fetchMetrics false the state is {}, and the 60 s
  // sample interval prints as "1m0s".
  auto inspect = device.sources_->Inspect(false);
  EXPECT_EQ(inspect.dump(),
            R"({"gnmi":{"state":{},"subscriptions":[{"heartbeat":"0s","mode":"SAMPLE",)"
            R"("origin":"","path":"/interfaces/interface[name=eth0]/state",)"
            R"("sample_interval":"1m0s","suppress_redundant":"false"}]}})");
  EXPECT_EQ(device.sources_->InspectGnmi(true)["state"].dump(),
            R"({"interfaces":{"interface":[{"state":{"oper-status":"UP"},"name":"eth0"}]}})");
}

// sysName has no source of its own, so the object comes from the "system" group source, its
// nearest ancestor; a second request gets the same object and no second poll task.
TEST(SourcesTest, GetSnmpObjectBuildsFromTheNearestSource) {
  DeviceFixture device(Registry(), true, false);
  const std::string sysName = "1.3.6.1.2.1.1.5.0";
  auto group = device.sources_->GetSnmpObject(sysName, {});
  ASSERT_TRUE(group) << group.error();
  EXPECT_EQ((*group)->Type(), "group");
  auto again = device.sources_->GetSnmpObject(sysName, {});
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *group);
  device.WaitForPollers(1);
  EXPECT_EQ(device.sources_->Inspect(false).dump(),
            R"({"snmp":{"1.3.6.1.2.1.1.5.0":"sources.yml"}})");
  device.Advance(1ns);
  ASSERT_TRUE(Await((*group)->WaitForSync().Wait(device.ctx_)));
  EXPECT_EQ(device.Lookup(sysName), R"({"1.3.6.1.2.1.1.5.0":"r1"})");

  struct Case {
    std::string oid;
    std::string error;
  };
  // An OID with no source at or above it is unknown; the "bogus" kind finds its source but fails
  // to watch.
  for (const Case& c : std::vector<Case>{
           {"1.3.6.1.4.1.9", "unknown object 1.3.6.1.4.1.9"},
           {"1.3.6.1.4.1.8.2", "watch bogus 1.3.6.1.4.1.8.2: unknown object type"},
       }) {
    auto object = device.sources_->GetSnmpObject(c.oid, {});
    ASSERT_FALSE(object) << c.oid;
    EXPECT_EQ(object.error().Message(), c.error);
  }
}

// A join whose group has no refresh count fails to watch and leaves nothing behind, so Lookup
// answers None.
TEST(SourcesTest, JoinTableWithoutRefreshCountIsNotWatched) {
  config::Join join;
  join.Index = kIfIndex;
  join.Group = {{"names", {kIfDescr}}};
  DeviceFixture device(
      config::NewSources({{"g", {SnmpSource("j", "table", kIfTable, {60s, false}, join)}}}), true,
      false);
  auto object = device.sources_->GetSnmpObject(kIfTable, {});
  ASSERT_FALSE(object);
  EXPECT_EQ(object.error().Message(),
            "watch table 1.3.6.1.2.1.2.2: missing refresh count for names");
  EXPECT_EQ(device.Lookup(kIfTable), "None");
}

// With neither protocol, script reads answer None, Inspect is {}, and each request fails with an
// error naming the device.
TEST(SourcesTest, DeviceWithoutAProtocolAnswersNoneAndClearErrors) {
  DeviceFixture device(Registry(), false, false);
  EXPECT_EQ(device.Lookup(kIfTable), "None");
  EXPECT_EQ(Text([&](auto& out) { device.sources_->Select("interfaces", false, out); }), "None");
  EXPECT_EQ(device.sources_->Inspect(true).dump(), "{}");

  auto object = device.sources_->GetSnmpObject(kIfTable, {});
  ASSERT_FALSE(object);
  EXPECT_EQ(object.error().Message(),
            "device " + device.name_ + " has no SNMP to poll source " + kIfTable);
  auto source = *device.sources_->GnmiSource("telemetry");
  EXPECT_EQ(device.sources_->StartGnmiSubscription(device.ctx_, source, device.name_).Message(),
            "device " + device.name_ + " has no gNMI to subscribe source telemetry");
  EXPECT_EQ(Await(device.sources_->GetSysObjectIDAndDescr()).Err.Message(),
            "device " + device.name_ + " has no SNMP to read sysObjectID from");
}

// Reads once with both records and once with only sysObjectID.0, where the description comes back
// empty without an error.
TEST(SourcesTest, SysObjectIDWithAndWithoutDescription) {
  {
    DeviceFixture device(Registry(), true, false);
    auto read = Await(device.sources_->GetSysObjectIDAndDescr());
    ASSERT_FALSE(read.Err) << read.Err;
    EXPECT_EQ(read.SysObjectID, "1.3.6.1.4.1.9.1.1");
    EXPECT_EQ(read.SysDescr, "edge router");
    EXPECT_EQ(read.Metrics.QueryType, "sources_sysobjectid");
  }
  DeviceFixture device(Registry(), true, false, "1.3.6.1.2.1.1.2.0|6|1.3.6.1.4.1.9.1.1\n");
  auto read = Await(device.sources_->GetSysObjectIDAndDescr());
  ASSERT_FALSE(read.Err) << read.Err;
  EXPECT_EQ(read.SysObjectID, "1.3.6.1.4.1.9.1.1");
  EXPECT_EQ(read.SysDescr, "");
}

// PollingMetrics reports figures since its previous call, so each read moves the baseline; the
// sysObjectID read adds no entry.
TEST(SourcesTest, PollingMetricsMoveTheirBaselineOnEveryRead) {
  DeviceFixture device(Registry(), true, false);
  auto metrics = [&] { return Text([&](auto& out) { device.sources_->PollingMetrics(out); }); };
  // The sysObjectID read has no source OID and no report depends on it.
  ASSERT_FALSE(Await(device.sources_->GetSysObjectIDAndDescr()).Err);
  EXPECT_EQ(metrics(), "{}");
  NoReporters none;
  auto objects = device.tracker_->Add(device.ctx_, TableReport("fast", "30s"), none);
  ASSERT_TRUE(objects);
  device.Advance(1ns);
  // The first read of an OID only sets its baseline.
  runtime::WaitFor("the first poll's entry", [&] {
    return metrics() == R"({"1.3.6.1.2.1.2.2":{"reports":["fast"]}})";
  });
  device.Advance(30s);
  runtime::WaitFor("the second poll's figures", [&] {
    // After one more poll the figures show one fetch since the baseline the earlier read set.
    return metrics().find(R"("fetches-total":1f)") != std::string::npos;
  });
}

// A report script reaches the device's polled objects, gNMI tree, polling
// figures and facts through its sources.
TEST(SourcesTest, ScriptsReachTheDeviceThroughItsSources) {
  DeviceFixture device(Registry(), true, true);
  NoReporters none;
  auto objects = device.tracker_->Add(device.ctx_, TableReport("fast", "30s"), none);
  ASSERT_TRUE(objects);
  auto gnmi = MakeReport("stream", "interval: 10s\nsources: [telemetry]\n");
  ASSERT_TRUE(device.tracker_->Add(device.ctx_, gnmi, none));
  // The gNMI stream's timer may be the one pending before the table's poll
  // arms its own: step the clock until the table has synced.
  const runtime::Signal synced = objects->Find(snmp::OID(kIfTable))->WaitForSync();
  runtime::WaitFor("the table's first poll", [&] {
    device.clock_.Advance(1ns);
    return synced.Fired();
  });

  script::Engine engine;
  // The script checks the device name, reads the id, looks up the table and an OID with no object
  // (None), and selects from the gNMI tree.
  auto compiled = engine.Compile("bridge.star", R"(
load('zendor', 'device', 'source')
def f():
    return (device().config.name == ')" + device.name_ + R"(', device().config.id,
            source.lookup('1.3.6.1.2.1.2.2'), source.lookup('1.3.6.1.9'),
            source.select('interfaces/interface/state/oper-status'))
)");
  ASSERT_TRUE(compiled) << compiled.error();
  compiled->Bind(device.sources_.get());
  std::string result;
  // Invoked repeatedly because the gNMI reader fills the tree on its own task.
  runtime::WaitFor("the gNMI value to arrive", [&] {
    auto out = compiled->Invoke(runtime::Background(), "f", {});
    EXPECT_TRUE(out) << out.error();
    result = out ? starlark::Repr(*out) : "";
    return result.find("\"UP\"") != std::string::npos;
  });
  EXPECT_EQ(result, R"((True, "id-7", {"1": {"1.3.6.1.2.1.2.2.1.1": 1, "1.3.6.1.2.1.2.2.1.2": "eth0"}, )"
                    R"("2": {"1.3.6.1.2.1.2.2.1.1": 2, "1.3.6.1.2.1.2.2.1.2": "eth1"}}, None, ["UP"]))");
}

// Eight threads request one OID at once; object_mutex_ makes look-up and creation one step, so all
// get the same object and one poll task runs.
TEST(SourcesTest, ConcurrentRequestsForOneOidGetOneObject) {
  DeviceFixture device(Registry(), true, false);
  std::vector<std::shared_ptr<snmp::Object>> objects(8);
  std::vector<std::thread> threads;
  for (auto& object : objects) {
    threads.emplace_back([&] { object = device.sources_->GetSnmpObject(kIfTable, {}).value(); });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& object : objects) EXPECT_EQ(object, objects[0]);
  device.WaitForPollers(1);
}

// A join table no report reads yet is built anew for a new index filter, so
// that no report ever reads the rows it polled before.
TEST(SourcesTest, UpdateRewatchesOnlyWhenPollingChanges) {
  // Kept: same object, no re-watch; Rewatched: same object on a new interval, logged as "adjusting
  // interval"; Rebuilt: a new object replaces the old.
  enum class Outcome { kKept, kRewatched, kRebuilt };
  struct Case {
    std::string name;
    std::function<void(config::Source&)> edit;
    Outcome outcome;
  };
  const std::vector<Case> cases = {
      {"period", [](config::Source& s) { s.Interval.Period = 60s; }, Outcome::kRewatched},
      {"index filter only", [](config::Source& s) { s.Join.IndexFilter = {{"1"}}; },
       Outcome::kRebuilt},
      {"index filter removed", [](config::Source& s) { s.Join.IndexFilter.reset(); },
       Outcome::kRebuilt},
      {"index filter in another order",
       [](config::Source& s) { s.Join.IndexFilter = {{"2", "1"}}; }, Outcome::kKept},
      {"origin only", [](config::Source& s) { s.Origin = "elsewhere.yml"; }, Outcome::kKept},
  };
  const std::string joined = "1.3.6.1.4.1.8.1";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceFixture device(Registry(), true, false);
    // The filter {"1","2"} is stored before the first request, so the object under test is built
    // with it.
    config::Source source = *device.sources_->Source(joined);
    source.Join.IndexFilter = {{"1", "2"}};
    device.sources_->Update(joined, source);
    auto before = device.sources_->GetSnmpObject(joined, {});
    ASSERT_TRUE(before);
    // Only log entries written after this point count toward the re-watch check.
    const auto logged = device.log_->Entries().size();
    c.edit(source);
    device.sources_->Update(joined, source);
    EXPECT_EQ(device.sources_->Source(joined)->Join.IndexFilter, source.Join.IndexFilter);
    bool adjusted = false;
    auto entries = device.log_->Entries();
    for (std::size_t i = logged; i < entries.size(); ++i) {
      adjusted = adjusted || entries[i].find("adjusting interval") != std::string::npos;
    }
    EXPECT_EQ(adjusted, c.outcome == Outcome::kRewatched);
    auto after = device.sources_->GetSnmpObject(joined, {});
    ASSERT_TRUE(after);
    // A filter compares as a set: reordering it keeps the object, while adding or removing one
    // rebuilds; a period change keeps the object but re-watches it.
    EXPECT_EQ(*after != *before, c.outcome == Outcome::kRebuilt);
    device.WaitForPollers(1);
  }
}

// While reports read a join table, a report started with another filter, or
// with none, changes the rows of that same table at its next poll.
TEST(TrackerTest, IndexFilterReachesAJoinTableReportsRead) {
  DeviceFixture device(Registry(), true, false);
  const std::string joined = "1.3.6.1.4.1.8.1";
  // The source selection polls the table before any report starts.
  auto selected = device.sources_->GetSnmpObject(joined, {});
  ASSERT_TRUE(selected);
  const auto reader = [&](const std::string& name, const Filter& filter) {
    std::map<std::string, std::vector<std::string>> filtered;
    if (filter) filtered[kIfIndex] = *filter;
    return MakeReport(name, R"(interval: 300s
fields:
  descr: !snmp {table: 1.3.6.1.4.1.8.1, value: 1.3.6.1.2.1.2.2.1.2, metric: true}
)",
                      filtered);
  };
  const auto rows = [&](const snmp::Object& table, std::vector<std::string> want) {
    runtime::WaitFor("the join table's rows", [&] {
      device.clock_.Advance(1ns);
      auto indexes = table.Indexes();
      std::sort(indexes.begin(), indexes.end());
      return indexes == want;
    });
  };
  NoReporters none;
  auto first = device.tracker_->Add(device.ctx_, reader("first", {{"2"}}), none);
  ASSERT_TRUE(first) << first.error();
  auto table = first->Find(snmp::OID(joined));
  EXPECT_NE(table, *selected);
  rows(*table, {"2"});
  // Its first data set already held only the filtered row.
  EXPECT_EQ(table->Published().first, 1u);

  // Later reports with filter {"1"}, then none, keep the same object and change its rows at the
  // next poll: {"1"}, then {"1","2"}.
  for (const auto& [filter, want] :
       std::vector<std::pair<Filter, std::vector<std::string>>>{{{{"1"}}, {"1"}},
                                                                {std::nullopt, {"1", "2"}}}) {
    auto later = device.tracker_->Add(device.ctx_, reader("later", filter), none);
    ASSERT_TRUE(later) << later.error();
    EXPECT_EQ(later->Find(snmp::OID(joined)), table);
    rows(*table, want);
  }
  device.WaitForPollers(1);
}

}  // namespace
}  // namespace zendor::device
