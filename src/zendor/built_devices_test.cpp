// The registry over devices that the device factory builds from the bundled
// example: recorded data, the example's profile and reports.
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "config/device.h"
#include "config/testing/temp_dir.h"
#include "lib/kit/file/read.h"
#include "lib/kit/runtime/task.h"
#include "lib/kit/runtime/testing/wait_for.h"
#include "lib/snmp/message.h"
#include "lib/snmp/testing/fake_agent.h"
#include "lib/snmp/testing/snmpd_peer.h"
#include "lib/snmp/types.h"
#include "logger/process.h"
#include "logger/testing/capture_writer.h"
#include "metrics/global_metrics.h"
#include "zendor/testing/example_registry.h"

namespace zendor::zendor {
namespace {

namespace runtime = kit::runtime;

// EXAMPLES_DIR is a macro, so the example path is fixed at compile time. The tests read from it
// and copy it, but never write into it.
const std::string kExamples = EXAMPLES_DIR;

// A file of the test's own; a read that fails fails the test.
std::string FileText(const std::filesystem::path& file) {
  auto text = kit::file::ReadWholeFile(file.string());
  EXPECT_TRUE(text) << text.error();
  // After a failed read the test is already marked failed and gets an empty string, so the caller
  // carries on.
  return text ? *text : "";
}

std::string Host(const nlohmann::ordered_json& doc, const std::string& device) {
  return doc["devices"][device]["host"].get<std::string>();
}

TEST(BuiltDevicesTest, StartedDevicesAreInspectedReplacedAndRemovedByAReload) {
  testing::ExampleRegistry example(kExamples);
  ASSERT_NE(example.registry, nullptr);
  const std::shared_ptr<Zendor>& z = example.registry;
  const runtime::Context& ctx = example.ctx;

  // Every device's profile assignment is awaited first, so the inspect document below already
  // holds each device's sysobjectid and reports.
  for (const auto& [name, device] : z->GetDevices()) {
    EXPECT_FALSE(runtime::Await(device->WaitForProfileAssignment(ctx), "profiles of " + name));
  }
  auto doc = runtime::Await(z->Inspect({}));
  EXPECT_EQ(doc["devices"]["router1"]["sysobjectid"], "1.3.6.1.4.1.8072.3.2.10");
  EXPECT_EQ(doc["devices"]["router1"]["reports"].size(), 2u);
  EXPECT_EQ(Host(doc, "switch1"), "127.0.0.1");

  auto reports = z->ReportsForOid("1.3.6.1.4.1.8072.3.2.10");
  ASSERT_TRUE(reports) << reports.error();
  // The order of the reports is not fixed, so they are sorted before the comparison.
  std::sort(reports->begin(), reports->end());
  EXPECT_EQ(*reports, (std::vector<std::string>{"interfaces", "system"}));
  // An OID that no device has is not an error; it gives an empty list.
  auto none = z->ReportsForOid("1.3.6.1.4.1.9.1.1");
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE(none->empty());
  // Asking for raw metrics of one device returns a message saying that verbose logging is already
  // on for every device.
  EXPECT_EQ(z->EnableSNMPRawMetrics({"router1"}).Message(),
            "SNMP verbose logging is on for all devices and can't be switched off");

  // The reload bundles reuse the example's main config and replace only the devices document, so
  // only the device entries differ from the running setup.
  const std::string main_file = FileText(kExamples + "/config.yml");
  config::TempDir bundle;
  bundle.Write({{"config.yml", main_file},
                {"devices/lab.yml",
                 "version: 1\nmetadata: {name: lab, kind: devices}\n"
                 "devices:\n  router1: {host: 127.0.0.1, id: \"1001\"}\n"
                 "  switch1: {host: 127.0.0.2, id: \"1002\"}\n"}});
  // router1 is unchanged and stays as it runs; switch1 moves and is replaced.
  const std::shared_ptr<RunningDevice> router = z->GetDevices().at("router1");
  auto err = runtime::Await(z->DeviceReloader(ctx, {"b", bundle.path().string()}));
  ASSERT_FALSE(err) << err;
  // switch1 is replaced after the reload call returns, so the test polls the inspect document
  // until the new host shows up.
  runtime::WaitFor("switch1 on its new address", [&] {
    auto now = runtime::Await(z->Inspect({}));
    return now["devices"].contains("switch1") && Host(now, "switch1") == "127.0.0.2";
  });
  // Pointer equality shows that router1 kept the object it was running with and was not rebuilt
  // with the same settings.
  EXPECT_EQ(z->GetDevices().at("router1"), router);

  config::TempDir smaller;
  smaller.Write({{"config.yml", main_file},
                 {"devices/lab.yml",
                  "version: 1\nmetadata: {name: lab, kind: devices}\n"
                  "devices:\n  switch1: {host: 127.0.0.2, id: \"1002\"}\n"}});
  // The smaller bundle drops router1, so this reload removes it, while switch1's entry is the same
  // as in the last bundle and stays.
  err = runtime::Await(z->DeviceReloader(ctx, {"c", smaller.path().string()}));
  ASSERT_FALSE(err) << err;
  EXPECT_FALSE(z->HasDevice("router1"));
  EXPECT_TRUE(z->HasDevice("switch1"));

  example.Stop();
}

// A reload that changes a device's id replaces the device at once, also when
// it changes a report override with it (which alone is applied in place):
// the id labels all the device's data. The same documents once more change
// nothing. Against snmpd.
TEST(BuiltDevicesTest, AReloadThatChangesTheIdReplacesTheDeviceAtOnce) {
  // Running is asserted first, so an agent that failed to start fails the test here.
  snmplib::testing::SnmpdPeer agent;
  ASSERT_TRUE(agent.Running());
  testing::ExampleRegistry example(kExamples, testing::ExampleRegistry::Mode::Live);
  ASSERT_NE(example.registry, nullptr);
  const std::shared_ptr<Zendor>& z = example.registry;
  const runtime::Context& ctx = example.ctx;
  // Each call writes a new directory with a single device, edge, on the agent's port; entry
  // supplies its id and any override. The unique_ptr lets the caller decide how long the directory
  // stays.
  auto bundle = [&](const std::string& entry) {
    auto dir = std::make_unique<config::TempDir>();
    dir->Write({{"config.yml", "default:\n  snmp: {version: v2c, community: public}\n"},
                {"devices/lab.yml", "version: 1\nmetadata: {name: lab, kind: devices}\n"
                                    "devices:\n  edge: {host: 127.0.0.1, snmp: {port: " +
                                        std::to_string(agent.Port()) + "}, " + entry + "}\n"}});
    return dir;
  };
  auto reload = [&](const config::TempDir& dir) {
    auto err = runtime::Await(z->DeviceReloader(ctx, {"b", dir.path().string()}));
    ASSERT_FALSE(err) << err;
  };
  auto inspected_id = [&]() -> std::string {
    auto doc = runtime::Await(z->Inspect({}));
    // Before the first reload there is no edge, and the empty id keeps WaitFor polling.
    if (!doc["devices"].contains("edge")) return "";
    return doc["devices"]["edge"]["device_id"].get<std::string>();
  };

  // This temporary bundle lives only through the reload call. The changed bundle below is kept so
  // it can be reloaded a second time.
  reload(*bundle(R"(id: "10000")"));
  runtime::WaitFor("the device under id 10000", [&] { return inspected_id() == "10000"; });
  const std::shared_ptr<RunningDevice> first = z->GetDevices().at("edge");

  const auto changed =
      bundle(R"(id: "30000", override: {reports: {interfaces: {enable: false}}})");
  reload(*changed);
  runtime::WaitFor("the device under id 30000", [&] { return inspected_id() == "30000"; });
  const std::shared_ptr<RunningDevice> second = z->GetDevices().at("edge");
  EXPECT_NE(second, first);

  reload(*changed);
  // Reloading the very same documents must leave both the device object and its id as they are.
  EXPECT_EQ(z->GetDevices().at("edge"), second) << "an unchanged reload replaced the device";
  EXPECT_EQ(inspected_id(), "30000");
  example.Stop();
}

// The example with its interfaces report pairing ifTable and ifXTable by
// position (ifTable under no index name), ifTable joined over ifIndex.
void WritePositionalExample(const config::TempDir& dir) {
  // Copies the example's contents into dir, so the edits below change only the copy.
  std::filesystem::copy(kExamples, dir.path(), std::filesystem::copy_options::recursive);
  auto replace = [&](const std::string& file, const std::string& old, const std::string& text) {
    std::string content = FileText(dir.path() / file);
    const auto at = content.find(old);
    // An ASSERT inside the lambda returns only from the lambda, so a snippet that is not found
    // marks the test failed while WritePositionalExample goes on.
    ASSERT_NE(at, std::string::npos) << "the example changed: " << file;
    dir.Write({{file, content.replace(at, old.size(), text)}});
  };
  // Replacing the tail of the report entry with a closing brace removes that table's index
  // binding. The old text must match the example file byte for byte.
  replace("config/reports/lab.yml",
          ",\n              if: !snmp {table: 1.3.6.1.2.1.2.2, index: ifIndex}}", "}");
  // The profile gains a sources list that names the joins document written next.
  replace("config/profiles/lab.yml", "reports: [lab]", "reports: [lab]\n  sources: [joins]");
  // The joins source polls the table every 10 s and joins it over the given index column, with a
  // group of three counter columns.
  dir.Write({{"config/sources/joins.yml",
              "version: 1\nmetadata: {name: joins, kind: sources}\nsources:\n"
              "  iftable: !snmp\n    table: 1.3.6.1.2.1.2.2\n    interval: 10s\n    join:\n"
              "      index: 1.3.6.1.2.1.2.2.1.1\n"
              "      group: {counters: [1.3.6.1.2.1.2.2.1.8, 1.3.6.1.2.1.2.2.1.10, "
              "1.3.6.1.2.1.2.2.1.16]}\n      refresh: {group: {counters: 1}}\n"}});
}

// A filter on a table that its report pairs by position is warned of where it
// is applied, not only at start: a reload of the devices document that adds
// it names the document's line, a control request update names the request.
// Both change the running device in place. Replayed devices.
TEST(BuiltDevicesTest, AFilterOnATablePairedByPositionIsWarnedOfWhereItIsApplied) {
  auto log = std::make_shared<logger::CaptureWriter>();
  // The capture writer becomes the process logger so the test can search the log. The inner block
  // destroys everything that logs before stderr logging is restored after it.
  logger::SetUpProcessLogger(log);
  {
    config::TempDir copy;
    WritePositionalExample(copy);
    testing::ExampleRegistry example(copy.path().string());
    ASSERT_NE(example.registry, nullptr);
    const std::shared_ptr<Zendor>& z = example.registry;
    const runtime::Context& ctx = example.ctx;
    const std::shared_ptr<RunningDevice> router = z->GetDevices().at("router1");
    EXPECT_FALSE(runtime::Await(router->WaitForProfileAssignment(ctx), "router1's profiles"));
    // The shared tail of both warnings; they differ only in where the filter came from, a position
    // in lab.yml or the control request.
    const std::string paired =
        " narrows the rows of table 1.3.6.1.2.1.2.2, which the report pairs by position with "
        "table 1.3.6.1.2.1.31.1.1 (index names '' and 'ifIndex')";
    EXPECT_FALSE(log->Contains("pairs by position")) << "warned with no filter set";

    config::TempDir bundle;
    // router1 gets an override filter on the index column of the paired table. lab.yml:4:94 below
    // is where that filter sits in this exact text, so any edit to the string moves it.
    bundle.Write({{"config.yml", FileText(copy.path() / "config.yml")},
                  {"devices/lab.yml",
                   "version: 1\nmetadata: {name: lab, kind: devices}\ndevices:\n"
                   "  router1: {host: 127.0.0.1, id: \"1001\", override: {reports: {interfaces: "
                   "{change: {filter: {1.3.6.1.2.1.2.2.1.1: [\"2\"]}}}}}}\n"
                   "  switch1: {host: 127.0.0.1, id: \"1002\"}\n"}});
    auto err = runtime::Await(z->DeviceReloader(ctx, {"b", bundle.path().string()}));
    ASSERT_FALSE(err) << err;
    runtime::WaitFor("the reload's warning", [&] {
      return log->Contains("device router1: override filter '1.3.6.1.2.1.2.2.1.1' of report "
                           "interfaces at lab.yml:4:94" + paired);
    });

    // The control update sets a different filter value, so the device changes again and the
    // warning names the request instead of a file position.
    err = runtime::Await(z->Control(
        ctx, "device",
        R"({"Action":"update","Device":"router1","Config":{"Name":"router1","Host":"127.0.0.1",)"
        R"("DeviceId":"1001","Override":{"Reports":{"interfaces":{"Change":{"InterfaceFilter":)"
        R"({"1.3.6.1.2.1.2.2.1.1":["1"]}}}}}}})"));
    ASSERT_FALSE(err) << err;
    runtime::WaitFor("the update's warning", [&] {
      return log->Contains("device router1: override filter '1.3.6.1.2.1.2.2.1.1' of report "
                           "interfaces in control request update" + paired);
    });
    EXPECT_EQ(z->GetDevices().at("router1"), router) << "the device was replaced";
    // switch1's entry is the same as in the example, so no override warning may name it.
    EXPECT_FALSE(log->Contains("device switch1: override")) << "an unchanged device was warned of";
    example.Stop();
  }
  // The logger is restored outside the block, after the example and its devices are gone.
  logger::SetUpProcessLogger(logger::StderrWriter());
}

// The messages of the warnings logged so far.
std::vector<std::string> Warnings(const logger::CaptureWriter& log) {
  std::vector<std::string> warnings;
  for (const std::string& entry : log.Entries()) {
    // With no callback and exceptions off, parse yields a discarded value for a line that is not
    // JSON, and is_object rejects it.
    auto parsed = nlohmann::json::parse(entry, nullptr, false);
    // Entries are JSON objects whose l member holds the level and whose m member holds the
    // message; anything else is skipped.
    if (parsed.is_object() && parsed.value("l", "") == "warn") {
      warnings.push_back(parsed.value("m", ""));
    }
  }
  return warnings;
}

// Matches by substring, so text may be any part of a warning's message.
bool Warned(const logger::CaptureWriter& log, const std::string& text) {
  const auto warnings = Warnings(log);
  return std::any_of(warnings.begin(), warnings.end(), [&](const std::string& warning) {
    return warning.find(text) != std::string::npos;
  });
}

// An override that only disables a report the device's profiles do not have
// is warned of as at start, with its place and the nearest name, by a reload
// and by a control request update; taking it out again is no failure.
TEST(BuiltDevicesTest, AnOverrideThatDisablesAnUnknownReportIsWarnedOfWithItsPlace) {
  auto log = std::make_shared<logger::CaptureWriter>();
  logger::SetUpProcessLogger(log);
  {
    testing::ExampleRegistry example(kExamples);
    ASSERT_NE(example.registry, nullptr);
    const std::shared_ptr<Zendor>& z = example.registry;
    const runtime::Context& ctx = example.ctx;
    const std::shared_ptr<RunningDevice> router = z->GetDevices().at("router1");
    EXPECT_FALSE(runtime::Await(router->WaitForProfileAssignment(ctx), "router1's profiles"));
    // Each reload writes router1's entry with router_entry inserted before its closing brace and
    // keeps switch1 as in the example. The bundle only has to last through the reload call.
    auto reload = [&](const std::string& router_entry) {
      config::TempDir bundle;
      bundle.Write({{"config.yml", FileText(kExamples + "/config.yml")},
                    {"devices/lab.yml", "version: 1\nmetadata: {name: lab, kind: devices}\n"
                                        "devices:\n  router1: {host: 127.0.0.1, id: \"1001\"" +
                                            router_entry + "}\n"
                                            "  switch1: {host: 127.0.0.1, id: \"1002\"}\n"}});
      auto err = runtime::Await(z->DeviceReloader(ctx, {"b", bundle.path().string()}));
      ASSERT_FALSE(err) << err;
    };

    // The misspelt report name makes the override refer to a report the device's profiles lack.
    // lab.yml:4:63 is where that name sits in the written line.
    reload(", override: {reports: {interfaxes: {enable: false}}}");
    runtime::WaitFor("the reload's warning", [&] {
      return Warned(*log, "device router1: override of report 'interfaxes' at lab.yml:4:63: "
                          "the device's profiles have no such report; did you mean "
                          "'interfaces'?");
    });
    // Each report operation ends either way before the next change.
    auto operated = [&](const std::string& report, const std::string& action) {
      // Waits until the device either says it runs no such report or logs a failed report
      // operation. The loop at the end then fails the test on any failed operation.
      runtime::WaitFor(action + " of " + report, [&] {
        return log->Contains("the device runs no report " + report + ": nothing to " + action) ||
               Warned(*log, "report " + action + " failed");
      });
    };
    // Disabling the unknown report ends with nothing to disable. The empty reload then takes the
    // override out, which asks to enable the report and again finds nothing.
    operated("interfaxes", "disable");
    reload("");
    operated("interfaxes", "enable");

    // The update carries a second misspelt report, so its warning names the control request rather
    // than a file position.
    auto err = runtime::Await(z->Control(
        ctx, "device",
        R"({"Action":"update","Device":"router1","Config":{"Name":"router1","Host":"127.0.0.1",)"
        R"("DeviceId":"1001","Override":{"Reports":{"systen":{"Enable":false}}}}})"));
    ASSERT_FALSE(err) << err;
    runtime::WaitFor("the update's warning", [&] {
      return Warned(*log, "device router1: override of report 'systen' in control request "
                          "update: the device's profiles have no such report; did you mean "
                          "'system'?");
    });
    operated("systen", "disable");
    EXPECT_EQ(z->GetDevices().at("router1"), router) << "the device was replaced";
    // A warning starting with "report " marks a failed report operation, which none of the steps
    // above may cause.
    for (const std::string& warning : Warnings(*log)) {
      EXPECT_FALSE(warning.starts_with("report ")) << "a report operation failed: " << warning;
    }
    example.Stop();
  }
  logger::SetUpProcessLogger(logger::StderrWriter());
}

// In daemon mode a device whose transport fails at its build (a TCP agent
// that refuses the connection) is built again once the agent is up.
TEST(BuiltDevicesTest, ATcpDeviceWhoseAgentStartsLateIsBuiltOnceItAnswers) {
  auto log = std::make_shared<logger::CaptureWriter>();
  logger::SetUpProcessLogger(log);
  {
    testing::ExampleRegistry example(kExamples, testing::ExampleRegistry::Mode::Live);
    ASSERT_NE(example.registry, nullptr);
    const std::shared_ptr<Zendor>& z = example.registry;
    // Nothing listens there yet.
    const std::uint16_t port = snmplib::testing::FreeAgentPort();
    // The device is built by hand rather than from a document, using SNMP over TCP on the free
    // port.
    auto dev = std::make_shared<config::Device>();
    dev->Name = "late";
    dev->Host = "127.0.0.1";
    dev->Config.Snmp.emplace();
    dev->Config.Snmp->Transport = config::Transport{"tcp"};
    dev->Config.Snmp->Port = port;
    // AddDevice only queues the device; the build runs afterwards, so its failure is seen through
    // the log.
    runtime::Await(z->AddDevice(example.ctx, dev, DeviceOrigin::Configured), "queuing the device");
    // The entry whose message is exactly "new device" marks the failed build here.
    runtime::WaitFor("the failed build", [&] { return log->Contains(R"("m":"new device")"); });
    EXPECT_FALSE(z->HasDevice("late"));

    // Starting the agent on that same port is what lets the next build succeed.
    snmplib::testing::SnmpdPeer agent({}, port);
    ASSERT_TRUE(agent.Running());
    // WaitUntilAdded yields true once the queued device has been built and added.
    EXPECT_TRUE(
        runtime::Await(z->WaitUntilAdded(example.ctx, dev), "the device once its agent is up"));
    auto running = z->GetDevices().at("late");
    EXPECT_FALSE(runtime::Await(running->WaitForProfileAssignment(example.ctx), "its profiles"));
    auto doc = runtime::Await(z->Inspect({}));
    EXPECT_EQ(doc["devices"]["late"]["sysobjectid"], "1.3.6.1.4.1.8072.3.2.10");
    example.Stop();
  }
  logger::SetUpProcessLogger(logger::StderrWriter());
}

// Devices created, replaced and deleted in quick succession while their
// first read of the agent is under way (the agent is stopped meanwhile, and
// answers them all once continued): afterwards the availability gauges count
// exactly the devices that the inspect document shows answering or not.
TEST(BuiltDevicesTest, AvailabilityGaugesEqualTheInspectedStatesAfterChurn) {
  using metrics::GlobalMetric;
  snmplib::testing::SnmpdPeer agent;
  ASSERT_TRUE(agent.Running());
  testing::ExampleRegistry example(kExamples, testing::ExampleRegistry::Mode::Live);
  ASSERT_NE(example.registry, nullptr);
  const std::shared_ptr<Zendor>& z = example.registry;
  auto device = [&](const std::string& name, int round) {
    auto dev = std::make_shared<config::Device>();
    dev->Name = name;
    dev->Host = "127.0.0.1";
    dev->DeviceId = std::to_string(round);
    dev->Config.Snmp.emplace();
    dev->Config.Snmp->Port = agent.Port();
    // A 20 s timeout with no retries keeps each first read pending while the agent is frozen,
    // instead of failing it.
    dev->Config.Snmp->Timeout = std::chrono::seconds(20);
    dev->Config.Snmp->Retries = 0;
    return dev;
  };
  // SIGSTOP freezes the agent, so every device's first read stays in flight through all the churn.
  // SIGCONT below lets it answer them all.
  ASSERT_EQ(::kill(agent.Pid(), SIGSTOP), 0);
  constexpr int kRounds = 4;
  constexpr int kNames = 4;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<std::shared_ptr<config::Device>> added;
    for (int i = 0; i < kNames; ++i) {
      // Each round replaces the devices of the one before.
      added.push_back(device("churn" + std::to_string(i), round));
      // DeviceId changes every round, so each add replaces the device of that name instead of
      // updating it in place.
      runtime::Await(z->AddDevice(example.ctx, added.back(), DeviceOrigin::Reloaded),
                     "queuing a device");
    }
    for (int i = 0; i < kNames; ++i) {
      ASSERT_TRUE(runtime::Await(z->WaitUntilAdded(example.ctx, added[i]), "adding a device"));
      // Worked example: round 0 deletes names 0 and 2, round 1 deletes names 1 and 3, and round 2
      // deletes 0 and 2 again. The last round deletes none, so all four names remain at the end.
      if ((i + round) % 2 == 0 && round + 1 < kRounds) z->DeleteDevice(added[i]->Name);
    }
  }
  ASSERT_EQ(::kill(agent.Pid(), SIGCONT), 0);
  for (const auto& [name, running] : z->GetDevices()) {
    // Waiting for each remaining device's profile assignment lets the reads answered after SIGCONT
    // finish first.
    EXPECT_FALSE(runtime::Await(running->WaitForProfileAssignment(example.ctx), name));
  }
  // The dropped devices' reads are answered beside those of the last ones.
  runtime::WaitFor("the gauges to equal the inspected states", [&] {
    int up = 0;
    int down = 0;
    auto doc = runtime::Await(z->Inspect({}));
    for (const auto& [name, part] : doc["devices"].items()) {
      // A device without a valid online state makes this poll fail, so the gauges are compared
      // only once every device has a verdict.
      if (!part["online_valid"].get<bool>()) return false;
      // The conditional picks which counter to increment by reference.
      ++(part["online"].get<bool>() ? up : down);
    }
    return GlobalMetric.AvailableSNMPCount.Value() == up &&
           GlobalMetric.SuspendedSNMPCount.Value() == down;
  });
  // The resumed agent answers every remaining device, so all four names end up counted as
  // available.
  EXPECT_EQ(GlobalMetric.AvailableSNMPCount.Value(), kNames);
  EXPECT_EQ(GlobalMetric.AvailablePingCount.Value(), 0);
  EXPECT_EQ(GlobalMetric.SuspendedPingCount.Value(), 0);
  // Deleting every device must take each one off the gauges at once.
  for (const auto& [name, running] : z->GetDevices()) z->DeleteDevice(name);
  EXPECT_EQ(GlobalMetric.AvailableSNMPCount.Value(), 0);
  EXPECT_EQ(GlobalMetric.SuspendedSNMPCount.Value(), 0);
  example.Stop();
  // A late-answered read of a dropped device must not add to the gauges after Stop.
  EXPECT_EQ(GlobalMetric.AvailableSNMPCount.Value(), 0) << "a verdict after the devices left";
}
// A control update that changes a device's SNMP client settings takes effect
// in the clients of its remote operations: a walk after the update speaks as
// the new settings say, against snmpd, for each group of settings.
TEST(BuiltDevicesTest, AnUpdateOfClientSettingsRebuildsTheDevicesClients) {
  snmplib::testing::SnmpdPeer agent({{"u1", "SHA", ""}});
  ASSERT_TRUE(agent.Running());
  testing::ExampleRegistry example(kExamples, testing::ExampleRegistry::Mode::Live);
  ASSERT_NE(example.registry, nullptr);
  const std::shared_ptr<Zendor>& z = example.registry;
  const std::string port = std::to_string(agent.Port());
  // Timeout is in nanoseconds: 300000000 is 0.3 s. With no retries, a walk under settings the
  // agent rejects fails quickly.
  const std::string fast = R"("Timeout":300000000,"Retries":0,)";
  const std::string v2c = R"("Version":"v2c","Community":"public",)";
  // v3 leaves its Authentication object open, so each use appends a Password member and the
  // closing brace.
  const std::string v3 = R"("Version":"v3","Username":"u1","Authentication":{"Protocol":"sha",)";
  struct Case {
    std::string name;
    std::string before;  // members of the Snmp block, the last one without a comma
    std::string after;
  };
  // Each case starts from settings the agent does not answer and moves to ones it does. The bad
  // settings are a wrong community, a wrong version and user, a wrong password, or a free port
  // over UDP.
  const std::vector<Case> cases = {
      {"community", fast + R"("Version":"v2c","Community":"private","Port":)" + port,
       fast + v2c + R"("Port":)" + port},
      {"version", fast + R"("Version":"v3","Username":"nobody","Port":)" + port,
       fast + v2c + R"("Port":)" + port},
      {"credentials", fast + v3 + R"("Password":"wrong-pass-1"},"Port":)" + port,
       fast + v3 + R"("Password":")" + snmplib::testing::kPeerAuthPass + R"("},"Port":)" + port},
      {"port and transport",
       fast + v2c + R"("Transport":"udp","Port":)" +
           std::to_string(snmplib::testing::FreeAgentPort()),
       fast + v2c + R"("Transport":"tcp","Port":)" + port},
  };
  auto control = [&](const std::string& action, const std::string& name, const std::string& snmp) {
    // The control JSON is built by concatenation. snmp supplies the members of the Snmp block, so
    // it must be valid JSON text without braces.
    const std::string body = R"({"Action":")" + action + R"(","Device":")" + name +
                             R"(","Config":{"Name":")" + name +
                             R"(","Host":"127.0.0.1","Config":{"Snmp":{)" + snmp + "}}}}";
    EXPECT_FALSE(runtime::Await(z->Control(example.ctx, "device", body))) << body;
  };
  auto walk = [&](const std::string& name, const std::string& oid = "1.3.6.1.2.1.1") {
    int variables = 0;
    kit::errors::Error err = runtime::Await(
        z->SnmpWalk(name, oid, std::nullopt, [&](const snmplib::Variable&) {
          ++variables;
          return kit::errors::Error();
        }));
    // A failed walk gives its error message and a finished one gives its variable count, so the
    // checks tell them apart by the word "variables".
    return err ? err.Message() : std::to_string(variables) + " variables";
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The name comes from the case's index in the vector, so each case gets a device of its own.
    const std::string name = "updated-" + std::to_string(&c - cases.data());
    control("create", name, c.before);
    runtime::WaitFor("the created device", [&] { return z->HasDevice(name); });
    const std::shared_ptr<RunningDevice> created = z->GetDevices().at(name);
    // The walk must fail before the update, which shows the before settings really are rejected.
    EXPECT_EQ(walk(name).find("variables"), std::string::npos) << "the settings before answer";
    control("update", name, c.after);
    // An update rebuilds the device, so the test waits for a different object under the name
    // before walking.
    runtime::WaitFor("the device built again", [&] {
      auto devices = z->GetDevices();
      auto found = devices.find(name);
      return found != devices.end() && found->second != created;
    });
    const std::string walked = walk(name);
    EXPECT_NE(walked.find("variables"), std::string::npos) << walked;
    EXPECT_NE(walked, "0 variables");
  }

  // Timeout and retries, against an agent that never answers: the walk of a
  // subtree that nothing else asks for fails after as many requests and as
  // soon as the new settings say.
  std::atomic<int> walked{0};
  // The fake agent counts only requests whose first variable lies under the walked subtree, so
  // other polls of the device leave the count alone. It never answers.
  snmplib::testing::FakeAgent silent([&](const std::string& request) {
    auto in = snmplib::DecodeCommunityMessage(request);
    if (in && !in->Pdu.Variables.empty() &&
        in->Pdu.Variables[0].Name.find("1.3.6.1.4.1.99999") != std::string::npos) {
      ++walked;
    }
    return std::vector<std::string>{};
  });
  const std::string silentPort = std::to_string(silent.Port());
  // Created with a 3 s timeout and then updated to 0.2 s with two retries, so only the rebuilt
  // client can fail within the 2 s bound below.
  control("create", "slow", R"("Timeout":3000000000,"Retries":0,)" + v2c + R"("Port":)" + silentPort);
  runtime::WaitFor("the created device", [&] { return z->HasDevice("slow"); });
  const std::shared_ptr<RunningDevice> created = z->GetDevices().at("slow");
  control("update", "slow", R"("Timeout":200000000,"Retries":2,)" + v2c + R"("Port":)" + silentPort);
  runtime::WaitFor("the device built again", [&] { return z->GetDevices().at("slow") != created; });
  // Requests counted before the walk are subtracted, so only the walk's own requests are checked.
  const int asked = walked;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(walk("slow", "1.3.6.1.4.1.99999").find("variables"), std::string::npos);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  // Worked example: one request and two retries are three requests of 0.2 s each, about 0.6 s,
  // within the 2 s bound. The old 3 s timeout alone would already exceed that bound.
  EXPECT_EQ(walked - asked, 3) << "a request and two retries";
  example.Stop();
}

}  // namespace
}  // namespace zendor::zendor
