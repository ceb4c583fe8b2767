/*
 * Drives a Device built by the testing FactoryHarness over simulated device data. It covers
 * profile selection and the records the chosen reports export, inspection, suspend and resume
 * verdicts with their global gauges, and per-report operations and batched report updates. It also
 * covers selection failure, a report that cannot start, the empty-sysObjectID path, gNMI streams
 * and remote SNMP walks. A test creates its device through StartSimulated or harness_.New, and
 * most end it with FactoryHarness::StopAndDrain. Reporters start and stop on their own tasks, so
 * assertions poll Reporters and TasksWith through runtime::WaitFor instead of checking once.
 */
#include "device/device.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "backends/testing/factory_fixture.h"
#include "lib/kit/gotext/quote.h"

namespace zendor::device {
namespace {

using namespace std::chrono_literals;
using namespace backends::testing;
using metrics::GlobalMetric;
using runtime::Await;

// Flattens a record into label-to-text pairs, so rows can be compared as sets of maps whatever
// order they arrive in. Strings pass through and arithmetic values go through std::to_string (an
// integer 100 gives "100", a double 1.5 gives "1.500000"). Any other alternative of the variant
// becomes "?". A label seen twice keeps the later value.
std::map<std::string, std::string> Texts(const record::Record& record) {
  std::map<std::string, std::string> out;
  for (const auto& field : record.Fields) {
    out[field.Label] = std::visit(
        [](const auto& value) -> std::string {
          // decay_t strips the const reference the visitor receives; without it is_same against
          // std::string would never match.
          if constexpr (std::is_same_v<std::decay_t<decltype(value)>, std::string>) {
            return value;
          } else if constexpr (std::is_arithmetic_v<std::decay_t<decltype(value)>>) {
            return std::to_string(value);
          } else {
            return "?";
          }
        },
        field.Value);
  }
  return out;
}

// data_ is a fixture member, so the pointer handed to harness_.New stays valid for the whole test,
// and it is only replaced between devices.
class DeviceTest : public ::testing::Test {
 protected:
  // A started device over the recording of sysObjectID, its reports chosen.
  std::shared_ptr<Device> StartSimulated(const std::string& sysObjectID,
                                         std::shared_ptr<config::Device>& config) {
    // config is an out-parameter because tests need the same object the device was given, for its
    // Name and for AwaitRecords.
    config = FactoryHarness::Config();
    data_ = FactoryHarness::Data(sysObjectID);
    auto device = harness_.New(config, &data_);
    // EXPECT rather than ASSERT, since gtest's ASSERT macros cannot be used in a function that
    // returns a value; callers ASSERT_NE on the nullptr instead.
    EXPECT_TRUE(device) << device.error();
    if (!device) return nullptr;
    (*device)->Start();
    // Blocks until the device has picked its reports from its sysObjectID; the text names the
    // wait.
    auto err = Await((*device)->WaitForProfileAssignment(runtime::Background()),
                     "the device's reports to be chosen");
    EXPECT_FALSE(err) << err;
    return *device;
  }

  // Polls until exactly one interfaces reporter and one state reporter are registered for the
  // device, the two reports the kCisco recording selects.
  static void AwaitBothReporters(const std::string& device) {
    runtime::WaitFor("both reporters", [&] {
      return Reporters(device, "interfaces").size() == 1 && Reporters(device, "state").size() == 1;
    });
  }

  FactoryHarness harness_;
  common::DeviceSimulatedData data_;
};

// kCisco selects interfaces and state but not chassis; a second device on kJuniper selects chassis
// but not interfaces, so the selection follows the sysObjectID.
TEST_F(DeviceTest, ProfilesBySysObjectIDReportToTheExporter) {
  std::shared_ptr<config::Device> config;
  auto device = StartSimulated(kCisco, config);
  ASSERT_NE(device, nullptr);

  // Two interface rows are compared as a set of flattened maps, so their arrival order does not
  // matter.
  auto records = harness_.AwaitRecords(*config, "interfaces", 2);
  std::set<std::map<std::string, std::string>> rows;
  for (const auto& record : records) rows.insert(Texts(record));
  EXPECT_TRUE(rows.contains({{"descr", "eth0"}, {"in", "100"}})) << records.size();
  EXPECT_TRUE(rows.contains({{"descr", "eth1"}, {"in", "200"}}));
  harness_.AwaitRecords(*config, "state", 1);
  EXPECT_TRUE(Reporters(config->Name, "chassis").empty());

  auto inspect = Await(device->Inspection().Inspect(false));
  std::vector<std::string> keys;
  for (const auto& [key, value] : inspect.items()) keys.push_back(key);
  // The expected list is the whole top level of the inspection in order, so adding, renaming or
  // reordering a field breaks this check.
  EXPECT_EQ(keys, (std::vector<std::string>{"device_id", "host", "online", "online_valid",
                                            "polling", "reports", "running_only_reports_listed",
                                            "sources", "sysobjectid"}));
  EXPECT_EQ(inspect["sysobjectid"], kCisco);
  EXPECT_EQ(inspect["host"], "127.0.0.1");
  EXPECT_EQ(inspect["online"], true);
  // Polling settings are inspected as strings, numbers included, so the expected object is written
  // the same way.
  EXPECT_EQ(inspect["polling"],
            nlohmann::ordered_json::parse(R"({"max_oids": "10", "max_repetitions": "10",
                "retries": "0", "timeout": "1s", "workers": "1"})"));
  EXPECT_EQ(inspect["reports"].size(), 2u) << inspect["reports"].dump();
  // Stopped before StartSimulated overwrites config and data_, whose address this device was
  // given.
  FactoryHarness::StopAndDrain(*device);

  // Another sysObjectID, another profile.
  device = StartSimulated(kJuniper, config);
  ASSERT_NE(device, nullptr);
  harness_.AwaitRecords(*config, "chassis", 2);
  EXPECT_TRUE(Reporters(config->Name, "interfaces").empty());
  FactoryHarness::StopAndDrain(*device);
}

// Deleting a device drops the registry's handle at once while its reporter
// tasks wind down: they keep it whole until they end, and no longer.
TEST_F(DeviceTest, ADroppedDeviceLivesUntilItsReportersEnd) {
  std::shared_ptr<config::Device> config;
  auto device = StartSimulated(kCisco, config);
  ASSERT_NE(device, nullptr);
  harness_.AwaitRecords(*config, "interfaces", 2);
  // The weak pointer watches the device without keeping it alive, so its expiry shows when the
  // last owner lets go.
  std::weak_ptr<Device> weak = device;
  // The name is copied before reset; tasks are found by the device label Factory::New puts on the
  // device context.
  const std::string name = device->GetName();
  device->Stop();
  device.reset();
  // The order matters: the tasks end first and only then may the device be freed, which shows they
  // held it until they ended.
  runtime::WaitFor("every task of the dropped device to end",
                   [&] { return TasksWith({{"device", name}}).empty(); });
  runtime::WaitFor("the dropped device to be freed", [&] { return weak.expired(); });
}

TEST_F(DeviceTest, VerdictsSuspendOnlySuspendableReportsAndMoveTheGauges) {
  // The gauges are shared by every device in the process, so these baselines make each check
  // relative: ready adds one available, and a suspend moves that one to suspended.
  const double available = GlobalMetric.AvailableSNMPCount.Value();
  const double suspended = GlobalMetric.SuspendedSNMPCount.Value();
  std::shared_ptr<config::Device> config;
  auto device = StartSimulated(kCisco, config);
  ASSERT_NE(device, nullptr);
  // The monitor's first probe is 20 s away: the verdicts below are ours.
  AwaitBothReporters(config->Name);
  EXPECT_TRUE(device->IsReady());
  EXPECT_EQ(GlobalMetric.AvailableSNMPCount.Value(), available + 1);

  // Only the interfaces reporter is suspendable; the state reporter keeps running through the
  // verdict.
  device->Suspend(kProbeSNMP);
  runtime::WaitFor("the suspendable reporter to end",
                   [&] { return Reporters(config->Name, "interfaces").empty(); });
  EXPECT_EQ(Reporters(config->Name, "state").size(), 1u);
  EXPECT_FALSE(device->IsReady());
  EXPECT_EQ(GlobalMetric.AvailableSNMPCount.Value(), available);
  EXPECT_EQ(GlobalMetric.SuspendedSNMPCount.Value(), suspended + 1);
  device->Suspend(kProbeSNMP);
  // A second identical verdict leaves the gauge at one above baseline, so repeated verdicts are
  // not counted twice.
  EXPECT_EQ(GlobalMetric.SuspendedSNMPCount.Value(), suspended + 1) << "a repeated verdict";

  device->Resume(kProbeSNMP);
  runtime::WaitFor("the suspended reporter to run again",
                   [&] { return Reporters(config->Name, "interfaces").size() == 1; });
  EXPECT_EQ(GlobalMetric.AvailableSNMPCount.Value(), available + 1);
  EXPECT_EQ(GlobalMetric.SuspendedSNMPCount.Value(), suspended);

  // Stopping a suspended device must also take it out of the suspended gauge, returning both
  // gauges to their baselines.
  device->Suspend(kProbeSNMP);
  FactoryHarness::StopAndDrain(*device);
  EXPECT_EQ(GlobalMetric.AvailableSNMPCount.Value(), available) << "stopped while suspended";
  EXPECT_EQ(GlobalMetric.SuspendedSNMPCount.Value(), suspended);
}

TEST_F(DeviceTest, ReportOperationsActOnOneReport) {
  std::shared_ptr<config::Device> config;
  auto device = StartSimulated(kCisco, config);
  ASSERT_NE(device, nullptr);
  AwaitBothReporters(config->Name);
  // Reporter ids tell a restarted reporter from an untouched one.
  const auto interfaces = Reporters(config->Name, "interfaces")[0].Id;
  const auto state = Reporters(config->Name, "state")[0].Id;

  config::Change change;
  // Only the first of the three interval entries is set, to 120 s without delay.
  change.Interval = config::Intervals{{120s, false}, {}, {}};
  auto err = Await(device->Update("interfaces", change, DesiredReportState::Current));
  EXPECT_FALSE(err) << err;
  runtime::WaitFor("the updated report's new reporter", [&] {
    auto now = Reporters(config->Name, "interfaces");
    return now.size() == 1 && now[0].Id != interfaces;
  });
  ASSERT_EQ(Reporters(config->Name, "state").size(), 1u);
  EXPECT_EQ(Reporters(config->Name, "state")[0].Id, state) << "the other report was restarted";

  err = Await(device->Disable("interfaces"));
  EXPECT_FALSE(err) << err;
  runtime::WaitFor("the disabled report to stop",
                   [&] { return Reporters(config->Name, "interfaces").empty(); });
  // Disabling a report that is already stopped is an error, not a no-op.
  err = Await(device->Disable("interfaces"));
  EXPECT_EQ(err.Message(), "tried to stop already-stopped report: interfaces");
  err = Await(device->Enable("interfaces"));
  EXPECT_FALSE(err) << err;
  runtime::WaitFor("the enabled report to run",
                   [&] { return Reporters(config->Name, "interfaces").size() == 1; });
  // Enabling an unknown report fails; only that an error comes back is checked.
  EXPECT_TRUE(Await(device->Enable("nope")));
  FactoryHarness::StopAndDrain(*device);
}

TEST_F(DeviceTest, ApplyReportUpdatesFoldsUpdatesPerReport) {
  std::shared_ptr<config::Device> config;
  auto device = StartSimulated(kCisco, config);
  ASSERT_NE(device, nullptr);
  runtime::WaitFor("the reporter", [&] { return Reporters(config->Name, "state").size() == 1; });

  // An update then a disable: the change is stored, the report stops; the
  // new override is taken over, and inspected.
  auto newer = FactoryHarness::Config();
  // The newer configuration changes the template and turns on run-only-listed-reports, and it
  // travels with the report updates in Changes.Config.
  newer->Override.Template = "edge";
  newer->Override.RunOnlyListedReports = config::Enabled::True;
  EXPECT_EQ(Await(device->Inspection().Inspect(false))["running_only_reports_listed"], false);
  config::Change change;
  change.Interval = config::Intervals{{120s, false}, {}, {}};
  Changes changes;
  // The "bogus" action is only logged as unknown; the rest of the batch still takes effect.
  changes.ReportUpdates = {{"update", "state", change}, {"disable", "state", std::nullopt},
                           {"bogus", "state", std::nullopt}};
  changes.Config = newer;
  Await(device->ApplyReportUpdates(changes));
  runtime::WaitFor("the disabled report to stop",
                   [&] { return Reporters(config->Name, "state").empty(); });
  // The check reads through the pointer the device was created with, so the new override must land
  // in that same object.
  EXPECT_EQ(config->Override.Template, "edge");
  EXPECT_EQ(Await(device->Inspection().Inspect(false))["running_only_reports_listed"], true);
  // Logged counts the log lines that contain every given fragment.
  EXPECT_EQ(FactoryHarness::Logged({"unknown action: bogus", config->Name}), 1u);

  // Two updates and an enable: the first change stays, the report runs again.
  changes.ReportUpdates = {{"update", "state", change}, {"update", "state", std::nullopt},
                           {"enable", "state", std::nullopt}};
  Await(device->ApplyReportUpdates(changes));
  // The second update for the same report is dropped. The count is one because the first batch
  // logged no such line.
  EXPECT_EQ(FactoryHarness::Logged({"eliminated duplicate report update", config->Name}), 1u);
  runtime::WaitFor("the enabled report to run",
                   [&] { return Reporters(config->Name, "state").size() == 1; });
  FactoryHarness::StopAndDrain(*device);
}

// The selection reads the override block while report updates replace it:
// both go through the device's lock (a ThreadSanitizer build reports a race
// otherwise; a plain one may crash on the map being replaced).
TEST_F(DeviceTest, OverrideUpdatesDuringTheSelectionShareOneLock) {
  // Each round replaces the whole override block, alternating between two configurations whose
  // templates and report keys differ, so the map the selection reads keeps being replaced.
  auto config = FactoryHarness::Config();
  data_ = FactoryHarness::Data(kCisco);
  auto device = harness_.New(config, &data_);
  ASSERT_TRUE(device) << device.error();
  std::vector<Changes> rewrites(2);
  for (int i = 0; i < 2; ++i) {
    auto newer = FactoryHarness::Config();
    newer->Override.Template = i == 0 ? "edge" : "core";
    for (const char* report : {"a", "b", "c", "d", "state"}) {
      newer->Override.Reports[report + std::string(i == 0 ? "" : "-other")].Enable = true;
    }
    rewrites[i].Config = newer;
  }
  (*device)->Start();
  // Spawned so the wait runs alongside the update loop below.
  auto assigned = runtime::SpawnFuture((*device)->WaitForProfileAssignment(runtime::Background()));
  int rounds = 0;
  // Keeps rewriting while the selection is pending, and for at least 100 rounds even if it ends
  // first; rounds % 2 alternates the two rewrites.
  for (; runtime::Pending(assigned) || rounds < 100; ++rounds) {
    Await((*device)->ApplyReportUpdates(rewrites[rounds % 2]));
  }
  auto err = runtime::Ready(assigned, "the device's reports to be chosen");
  EXPECT_FALSE(err) << err;
  FactoryHarness::StopAndDrain(**device);
}

TEST_F(DeviceTest, SelectionFailureReleasesTheWaiters) {
  auto config = FactoryHarness::Config();
  // kBroken's profile names a report group that does not exist, so the selection fails and the
  // waiter gets that error instead of hanging.
  data_ = FactoryHarness::Data(kBroken);
  auto device = harness_.New(config, &data_);
  ASSERT_TRUE(device) << device.error();
  (*device)->Start();
  auto err = Await((*device)->WaitForProfileAssignment(runtime::Background()),
                   "the waiters to be released");
  EXPECT_EQ(err.Message(), "after SysObjectID: failed to select profiles: report group 'missing' "
                           "not found");
  FactoryHarness::StopAndDrain(**device);

  // A device stopped before its selection ended releases them too.
  config = FactoryHarness::Config();
  data_ = FactoryHarness::Data(kCisco);
  device = harness_.New(config, &data_);
  ASSERT_TRUE(device) << device.error();
  (*device)->Stop();
  err = Await((*device)->WaitForProfileAssignment(runtime::Background()),
              "the waiters to be released");
  EXPECT_EQ(err.Message(), "context canceled");
}

// A report that cannot start is named where it was written and leaves the
// reports before and after it in the list running.
TEST_F(DeviceTest, AReportThatCannotStartLeavesItsSiblingsRunning) {
  const std::string interval = "interval: {period: 60s, delay: false}\n";
  auto first = MakeReport("a-first", interval + R"(fields:
  in: !snmp {table: 1.3.6.1.2.1.2.2, value: 1.3.6.1.2.1.2.2.1.10, metric: true}
)");
  // The table registers before the lookup fails.
  auto broken = MakeReport("b-broken", interval + R"(fields:
  descr: !snmp {table: 1.3.6.1.2.1.2.2, value: 1.3.6.1.2.1.2.2.1.2}
script: !starlark |
  load("zendor", "source")
  def process(record, row):
      record.append("x", source.lookup("1.3.6.1.2.1.99.1.0"))
)");
  auto last = MakeReport("c-last", interval + R"(fields:
  sent: !status {group: ping, value: sent, metric: true}
)");
  // Replaces the harness's profiles before harness_.New, so the device sees one "cisco" profile
  // whose group "three" lists the three reports in order.
  harness_.profiles_ = config::NewProfiles(
      {{"cisco", MakeProfile("cisco", "{sysobjectid: ['1.3.6.1.4.1.9.*']}", {"three"})}},
      {{"three", {first, broken, last}}}, {}, backends::testing::Sources());
  auto config = FactoryHarness::Config();
  data_ = FactoryHarness::Data(kCisco);
  auto device = harness_.New(config, &data_);
  ASSERT_TRUE(device) << device.error();
  (*device)->Start();

  auto err = Await((*device)->WaitForProfileAssignment(runtime::Background()),
                   "the device's reports to be chosen");
  // The selection result carries the broken report's start error with its file place, even though
  // its siblings start.
  EXPECT_EQ(err.Message(), "report b-broken at b-broken.yml:1:1 could not start: unknown object "
                           "1.3.6.1.2.1.99.1.0");
  harness_.AwaitRecords(*config, "a-first", 2);
  harness_.AwaitRecords(*config, "c-last", 1);
  EXPECT_TRUE(Reporters(config->Name, "b-broken").empty());
  // Each fragment matches one field of the JSON log line, and exactly one such line is expected.
  EXPECT_EQ(FactoryHarness::Logged({"\"m\":\"report could not start\"",
                                    "\"device\":\"" + config->Name + "\"",
                                    "\"report\":\"b-broken\"", "\"place\":\"b-broken.yml:1:1\"",
                                    "unknown object 1.3.6.1.2.1.99.1.0"}),
            1u);
  FactoryHarness::StopAndDrain(**device);
}

TEST_F(DeviceTest, UnreadSysObjectIDRunsTheUninitializedSelectionAndRetries) {
  std::shared_ptr<config::Device> config;
  // With an empty sysObjectID the device runs the fallback report instead of the interfaces one,
  // and retries the probe.
  auto device = StartSimulated("", config);
  ASSERT_NE(device, nullptr);
  runtime::WaitFor("the fallback reporter",
                   [&] { return Reporters(config->Name, "fallback").size() == 1; });
  EXPECT_TRUE(Reporters(config->Name, "interfaces").empty());
  // Waits for the log of the first failed probe attempt, matched by its attempt field.
  runtime::WaitFor("the first retry", [&] {
    return FactoryHarness::Logged({"sysobjectid probe failed", "\"attempt\":1", config->Name}) == 1;
  });
  EXPECT_FALSE(device->IsReady()) << "no verdict on the slow path";
  auto inspect = Await(device->Inspection().Inspect(false));
  EXPECT_EQ(inspect["sysobjectid"], "");
  // The retry loop waits out its 60 s with the device context.
  FactoryHarness::StopAndDrain(*device);
}

TEST_F(DeviceTest, StopEndsTheGnmiStreamsToo) {
  auto config = FactoryHarness::Config();
  // gNMI is enabled and given a port, which Features in the factory turns into the GNMI feature
  // checked below.
  config->Config.Gnmi->Enabled = true;
  config->Config.Gnmi->Port = "9339";
  data_ = FactoryHarness::Data(kCisco);
  auto device = harness_.New(config, &data_);
  ASSERT_TRUE(device) << device.error();
  ASSERT_TRUE((*device)->HasFeature(feature::GNMI));
  (*device)->Start();
  auto err = Await((*device)->WaitForProfileAssignment(runtime::Background()));
  ASSERT_FALSE(err) << err;
  // The replayed stream of the subscription.
  const runtime::Labels streams{{"role", "response-replayer"}, {"device", config->Name}};
  // The subscription shows as a response-replayer task for the device; exactly one gnmi-reader is
  // expected beside it.
  runtime::WaitFor("the subscription", [&] { return !TasksWith(streams).empty(); });
  EXPECT_EQ(TasksWith({{"role", "gnmi-reader"}, {"device", config->Name}}).size(), 1u);
  FactoryHarness::StopAndDrain(**device);
}

TEST_F(DeviceTest, RemoteWalkLeavesNoClientBehind) {
  std::shared_ptr<config::Device> config;
  auto device = StartSimulated(kCisco, config);
  ASSERT_NE(device, nullptr);
  std::vector<std::string> names;
  auto err = Await(device->Remote().SnmpWalk("1.3.6.1.2.1.2.2.1.2", nullptr,
                                    [&](const snmplib::Variable& v) {
                                      names.push_back(v.Name);
                                      return kit::errors::Error();
                                    }));
  EXPECT_FALSE(err) << err;
  // Each visited variable's name was gathered, and the recording yields two under this OID.
  EXPECT_EQ(names.size(), 2u);
  // The pool's workers have let go of everything; their task entries follow.
  const runtime::Labels walkers{{"role", "snmp-client-snmpwalk"}};
  // Walker tasks are matched by role alone, so this waits for every SNMP walk worker in the
  // process.
  runtime::WaitFor("the walk's workers to end", [&] { return TasksWith(walkers).empty(); });
  // With the walk finished there is nothing to cancel, and the call says so.
  EXPECT_EQ(device->Remote().CancelSnmpWalk().Message(), "no remote SNMP walk in progress");

  // A name that is no OID is the walk's error, not an empty answer.
  for (const char* oid : {"1.3.x.-5", "", "1..3", "1.3.", "1.3.4294967296"}) {
    err = Await(device->Remote().SnmpWalk(oid, nullptr, [&](const snmplib::Variable& v) {
      names.push_back(v.Name);
      return kit::errors::Error();
    }));
    EXPECT_EQ(err.Message(), "invalid OID " + kit::gotext::Quote(oid)) << oid;
  }
  // The callback never ran for the malformed OIDs, so the count stays at the two names from the
  // first walk.
  EXPECT_EQ(names.size(), 2u);

  FactoryHarness::StopAndDrain(*device);
}

}  // namespace
}  // namespace zendor::device
