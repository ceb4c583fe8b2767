// The registry over devices that the device factory builds from the bundled
// example: recorded data, the example's profile and reports.
#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/simulated_data.h"
#include "config/device.h"
#include "config/main/main_config.h"
#include "config/temp_dir_for_test.h"
#include "kit/metrics/manager.h"
#include "legacymetadata/group_populator/http_group_populator.h"
#include "lib/kit/runtime/task.h"
#include "lib/kit/runtime/task_registry.h"
#include "lib/kit/runtime/testing/wait_for.h"
#include "logger/process.h"
#include "metrics/global_metrics.h"
#include "shutdown/manager.h"
#include "snmp/snmprec/loader.h"
#include "ticker/interval.h"
#include "ticker/randomizer.h"
#include "zendor/new.h"

namespace zendor::zendor {
namespace {

namespace runtime = kit::runtime;

const std::string kExamples = EXAMPLES_DIR;

common::SimulatedData ExampleRecordings() {
  auto loaded = snmp::snmprec::LoadSnmprecs({kExamples + "/data"}, "", *logger::GetLogger());
  EXPECT_TRUE(loaded);
  common::SimulatedData data = common::NewSimulatedData();
  (void)loaded->Traverse([&](const std::string& name, const auto& records) {
    common::DeviceSimulatedData device;
    device.Snmp = records;
    data.Set(name, std::move(device));
    return kit::errors::Error();
  });
  return data;
}

std::string Host(const nlohmann::ordered_json& doc, const std::string& device) {
  return doc["devices"][device]["host"].get<std::string>();
}

TEST(BuiltDevicesTest, StartedDevicesAreInspectedReplacedAndRemovedByAReload) {
  config::Config cfg = config::NewDefaultConfig();
  ASSERT_FALSE(cfg.Load(kExamples + "/config.yml", false));
  ASSERT_FALSE(cfg.Scan({kExamples + "/config"}));
  auto metrics = kit::metrics::NewManager();
  ASSERT_FALSE(metrics::InitGlobalMetrics(*metrics, "test"));
  const ticker::IntervalFactory intervals =
      ticker::NewIntervalFactory(std::make_shared<ticker::DefaultRandomizer>());
  auto [ctx, cancel] = runtime::WithCancel(runtime::Background());
  auto shutdown =
      shutdown::NewShutdownManager(cancel, *metrics, runtime::RealClock(), std::chrono::seconds(5));
  runtime::WaitGroup wg;
  auto populator = legacymetadata::group_populator::NewHttpGroupPopulator(
      ctx, "http://127.0.0.1:9", "company", runtime::RealClock(), *metrics, *logger::GetLogger());
  auto built = New(cfg, intervals, shutdown, metrics, populator, ExampleRecordings(), wg);
  ASSERT_TRUE(built) << built.error();
  std::shared_ptr<Zendor> z = *built;
  runtime::StartLabeledTask(ctx, {{"role", "zendor"}, {"origin", "test"}},
                            [z](runtime::Context c) { return z->Start(c, true); });

  for (const std::shared_ptr<config::Device>& dev : cfg.Devices) {
    runtime::Await(z->AddDevice(ctx, dev, false), "queuing " + dev->Name);
    ASSERT_TRUE(runtime::Await(z->WaitUntilAdded(ctx, dev), "adding " + dev->Name));
  }
  for (const auto& [name, device] : z->GetDevices()) {
    EXPECT_FALSE(runtime::Await(device->WaitForProfileAssignment(ctx), "profiles of " + name));
  }
  auto doc = runtime::Await(z->Inspect({}));
  EXPECT_EQ(doc["devices"]["router1"]["sysobjectid"], "1.3.6.1.4.1.8072.3.2.10");
  EXPECT_EQ(doc["devices"]["router1"]["reports"].size(), 2u);
  EXPECT_EQ(Host(doc, "switch1"), "127.0.0.1");

  auto reports = z->ReportsForOid("1.3.6.1.4.1.8072.3.2.10");
  ASSERT_TRUE(reports) << reports.error();
  std::sort(reports->begin(), reports->end());
  EXPECT_EQ(*reports, (std::vector<std::string>{"interfaces", "system"}));
  auto none = z->ReportsForOid("1.3.6.1.4.1.9.1.1");
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(z->EnableSNMPRawMetrics({"router1"}).Message(),
            "SNMP verbose logging is on for all devices and can't be switched off");

  std::string main_file;
  {
    std::ifstream in(kExamples + "/config.yml");
    main_file.assign(std::istreambuf_iterator<char>(in), {});
  }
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
  runtime::WaitFor("switch1 on its new address", [&] {
    auto now = runtime::Await(z->Inspect({}));
    return now["devices"].contains("switch1") && Host(now, "switch1") == "127.0.0.2";
  });
  EXPECT_EQ(z->GetDevices().at("router1"), router);

  config::TempDir smaller;
  smaller.Write({{"config.yml", main_file},
                 {"devices/lab.yml",
                  "version: 1\nmetadata: {name: lab, kind: devices}\n"
                  "devices:\n  switch1: {host: 127.0.0.2, id: \"1002\"}\n"}});
  err = runtime::Await(z->DeviceReloader(ctx, {"c", smaller.path().string()}));
  ASSERT_FALSE(err) << err;
  EXPECT_FALSE(z->HasDevice("router1"));
  EXPECT_TRUE(z->HasDevice("switch1"));

  cancel();
  EXPECT_TRUE(runtime::TaskRegistry::Wait(runtime::RealClock(),
                                          runtime::RealClock().Now() + runtime::kTestWait)
                  .empty());
}

}  // namespace
}  // namespace zendor::zendor
