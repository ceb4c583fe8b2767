/*
 * Builds and starts a registry over an example directory for tests. It reads config.yml and the
 * config documents, sets up metrics, a shutdown manager, a group populator and the backends, then
 * builds the registry with New and starts it in a labeled task. In replayed mode, configured
 * devices are answered from the recordings under data, while devices created at runtime keep the
 * live backends. Each configured device is queued and awaited in turn before registry is set. In
 * live mode, registry is set right after start. Stop cancels the shared context and expects every
 * task to end.
 */
#include "zendor/testing/example_registry.h"

#include <chrono>

#include <gtest/gtest.h>

#include "backends/live.h"
#include "backends/replay.h"
#include "common/simulated_data.h"
#include "config/device.h"
#include "legacymetadata/group_populator/http_group_populator.h"
#include "lib/kit/runtime/clock.h"
#include "lib/kit/runtime/io.h"
#include "lib/kit/runtime/task.h"
#include "lib/kit/runtime/task_registry.h"
#include "lib/kit/runtime/testing/wait_for.h"
#include "logger/process.h"
#include "metrics/global_metrics.h"
#include "snmp/snmprec/loader.h"
#include "ticker/randomizer.h"
#include "zendor/new.h"

namespace zendor::zendor::testing {

namespace {

namespace runtime = kit::runtime;

// Each loaded recording becomes one device's simulated SNMP data under its name. If loading fails,
// the test fails but an empty data set is still returned, so the replay backends can be built.
common::SimulatedData Recordings(const std::string& examples_dir) {
  auto loaded = snmp::snmprec::LoadSnmprecs({examples_dir + "/data"}, "", *logger::GetLogger());
  EXPECT_TRUE(loaded);
  common::SimulatedData data = common::NewSimulatedData();
  if (!loaded) return data;
  (void)loaded->Traverse([&](const std::string& name, const auto& records) {
    common::DeviceSimulatedData device;
    device.Snmp = records;
    data.Set(name, std::move(device));
    return kit::errors::Error();
  });
  return data;
}

}  // namespace

ExampleRegistry::ExampleRegistry(const std::string& examples_dir, Mode mode)
    : cfg(config::NewDefaultConfig()),
      metrics(kit::metrics::NewManager()),
      intervals(ticker::NewIntervalFactory(std::make_shared<ticker::DefaultRandomizer>())) {
  // The context is made first so that every task started below, the registry's included, ends when
  // Stop calls cancel.
  std::tie(ctx, cancel) = runtime::WithCancel(runtime::Background());
  // Each failed load returns before anything is started, which leaves registry null.
  if (auto err = cfg.Load(examples_dir + "/config.yml", false)) {
    ADD_FAILURE() << err;
    return;
  }
  if (auto err = cfg.Scan({examples_dir + "/config"})) {
    ADD_FAILURE() << err;
    return;
  }
  // A metrics initialization error fails the test but construction goes on.
  EXPECT_FALSE(metrics::InitGlobalMetrics(*metrics, "test"));
  // The shutdown manager is handed cancel together with the same metrics manager.
  shutdown =
      shutdown::NewShutdownManager(cancel, *metrics, runtime::RealClock(), std::chrono::seconds(5));
  auto populator = legacymetadata::group_populator::NewHttpGroupPopulator(
      ctx, runtime::Runtime::Process().Blocking(), "http://127.0.0.1:9", "company",
      runtime::RealClock(), *metrics, *logger::GetLogger());
  const bool live = mode == Mode::Live;
  // In live mode this one backend set answers both configured and created devices.
  auto network = std::make_shared<backends::LiveBackends>(runtime::Runtime::Process().Blocking(),
                                                          runtime::Runtime::Process().Blocking(),
                                                          runtime::Runtime::Process().Blocking());
  DeviceBackends answering{.configured = network, .created = network};
  // In replayed mode only the configured side is replaced by recordings, so devices created at
  // runtime still go to the live backends.
  if (!live) {
    answering.configured = std::make_shared<backends::ReplayBackends>(
        Recordings(examples_dir), runtime::Runtime::Process().Blocking(),
        runtime::Runtime::Process().Blocking(), runtime::Runtime::Process().Blocking());
  }
  auto built =
      New(cfg, intervals, shutdown, metrics, populator, answering,
          runtime::Runtime::Process().Blocking(), runtime::Runtime::Process().Blocking(), wg);
  if (!built) {
    ADD_FAILURE() << built.error();
    return;
  }
  std::shared_ptr<Zendor> z = *built;
  // The task holds z by shared_ptr. It passes !live as disable_polling, so replayed devices run
  // reports only when triggered, while live ones poll.
  runtime::StartLabeledTask(ctx, {{"role", "zendor"}, {"origin", "test"}},
                            [z, live](runtime::Context c) { return z->Start(c, !live); });
  // In live mode no configured device is queued; the test adds its own.
  if (live) {
    registry = std::move(z);
    return;
  }
  // Devices are added one at a time. With polling disabled a failed build is not retried, so the
  // first failure stops the loop and leaves registry null.
  for (const std::shared_ptr<config::Device>& dev : cfg.Devices) {
    runtime::Await(z->AddDevice(ctx, dev, DeviceOrigin::Configured), "queuing " + dev->Name);
    // WaitUntilAdded is false when the build failed, so the loop does not wait on for that device.
    if (!runtime::Await(z->WaitUntilAdded(ctx, dev), "adding " + dev->Name)) {
      ADD_FAILURE() << "device " << dev->Name << " was not added";
      return;
    }
  }
  registry = std::move(z);
}

// Once the context is cancelled, the registry, its loops and the device tasks started from it are
// expected to finish.
void ExampleRegistry::Stop() {
  cancel();
  // The check passes only when the wait, bounded by kTestWait, returns an empty list.
  EXPECT_TRUE(runtime::TaskRegistry::Wait(runtime::RealClock(),
                                          runtime::RealClock().Now() + runtime::kTestWait)
                  .empty());
}

}  // namespace zendor::zendor::testing
