#include "cmd/run_n_times.h"

#include <charconv>
#include <cstdint>
#include <future>
#include <vector>

#include "capability/partition.h"
#include "config/device.h"
#include "config/main/main_config.h"
#include "lib/kit/runtime/io.h"
#include "lib/kit/runtime/task.h"
#include "logger/process.h"
#include "zendor/zendor.h"

namespace zendor::cmd {

namespace {

using kit::runtime::Context;
using kit::runtime::Task;

Task<void> WaitForDevices(Context ctx, zendor::Zendor& z, const config::Config& cfg) {
  const std::int64_t expected = static_cast<std::int64_t>(cfg.Devices.size());
  std::int64_t current = 0;
  for (const std::shared_ptr<config::Device>& dev : cfg.Devices) {
    if (!capability::IsPartitionAssigned(dev->Name)) continue;
    logger::Info("waiting for all devices to be registered", "current", current++, "expected",
                 expected);
    auto wait = z.WaitUntilAdded(ctx, dev);
    co_await std::move(wait);
  }
  for (const auto& [name, device] : z.GetDevices()) {
    logger::Info("waiting for device to become active", "device", name);
    auto wait = device->WaitForProfileAssignment(ctx);
    co_await std::move(wait);
  }
  logger::Info("all devices are active, proceeding with report triggering");
}

Task<void> Trigger(std::shared_ptr<zendor::RunningDevice> device, Context ctx) {
  auto run = device->TriggerAllReports(ctx);
  co_await std::move(run);
}

}  // namespace

std::int64_t RunNTimesCount(const std::string& text) {
  std::int64_t n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  kit::errors::Error err;
  if (ec != std::errc() || end != text.data() + text.size()) {
    err = kit::errors::Errorf("parsing \"{}\": not a whole number", text);
  } else if (n <= 0) {
    err = kit::errors::Errorf("not a positive number: {}", n);
  }
  if (err) logger::Fatal("invalid run-n-times argument", err, "value", text);
  return n;
}

void RunNTimes(Context ctx, const Args& args, zendor::Zendor& z, const config::Config& cfg) {
  const std::int64_t times = RunNTimesCount(args.RunNTimes);
  kit::runtime::RunSync(WaitForDevices(ctx, z, cfg));
  const auto devices = z.GetDevices();
  for (std::int64_t i = 0; i < times; ++i) {
    logger::Info("triggering reports for all devices");
    std::vector<std::future<void>> runs;
    for (const auto& [name, device] : devices) {
      runs.push_back(kit::runtime::SpawnFuture(Trigger(device, ctx)));
    }
    for (std::future<void>& run : runs) run.get();
  }
}

}  // namespace zendor::cmd
