#include "cmd/run_n_times.h"

#include <charconv>
#include <cstdint>
#include <future>
#include <map>
#include <vector>

#include <fmt/format.h>

#include "capability/partition.h"
#include "config/device.h"
#include "config/main/main_config.h"
#include "influx/dropped_lines.h"
#include "lib/kit/runtime/io.h"
#include "lib/kit/runtime/task.h"
#include "logger/process.h"
#include "zendor/zendor.h"

namespace zendor::cmd {

namespace {

using kit::runtime::Context;
using kit::runtime::Task;

// Waits for the devices; the names of those that the registry did not add
// (their build failed).
Task<std::vector<std::string>> WaitForDevices(Context ctx, zendor::Zendor& z,
                                              const config::Config& cfg) {
  const std::int64_t expected = static_cast<std::int64_t>(cfg.Devices.size());
  std::int64_t current = 0;
  std::vector<std::string> unbuilt;
  for (const std::shared_ptr<config::Device>& dev : cfg.Devices) {
    if (!capability::IsPartitionAssigned(dev->Name)) continue;
    logger::Info("waiting for all devices to be registered", "current", current++, "expected",
                 expected);
    auto wait = z.WaitUntilAdded(ctx, dev);
    if (!co_await std::move(wait) && !ctx.Err()) unbuilt.push_back(dev->Name);
  }
  for (const auto& [name, device] : z.GetDevices()) {
    logger::Info("waiting for device to become active", "device", name);
    auto wait = device->WaitForProfileAssignment(ctx);
    co_await std::move(wait);
  }
  logger::Info("all devices are active, proceeding with report triggering");
  co_return unbuilt;
}

Task<std::size_t> Trigger(std::shared_ptr<zendor::RunningDevice> device, Context ctx) {
  auto run = device->TriggerAllReports(ctx);
  const std::size_t sent = co_await std::move(run);
  co_return sent;
}

// A run that prints nothing for a device says why, in the words of the
// device's own warnings.
void NameSilentDevices(const std::map<std::string, std::shared_ptr<zendor::RunningDevice>>& devices,
                       const std::map<std::string, std::size_t>& sent,
                       const std::vector<std::string>& unbuilt) {
  for (const auto& [name, device] : devices) {
    if (sent.at(name) > 0) continue;
    std::string reason = device->LastFailure();
    if (reason.empty()) reason = "none of its reports gave a record";
    logger::Warn(fmt::format("device {} produced no record: {}", name, reason), "device", name);
  }
  for (const std::string& name : unbuilt) {
    logger::Warn(fmt::format("device {} produced no record: it could not be built", name),
                 "device", name);
  }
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
  const std::vector<std::string> unbuilt = kit::runtime::RunSync(WaitForDevices(ctx, z, cfg));
  const auto devices = z.GetDevices();
  std::map<std::string, std::size_t> sent;
  for (const auto& [name, device] : devices) sent[name] = 0;
  for (std::int64_t i = 0; i < times; ++i) {
    logger::Info("triggering reports for all devices");
    std::vector<std::pair<std::string, std::future<std::size_t>>> runs;
    for (const auto& [name, device] : devices) {
      runs.emplace_back(name, kit::runtime::SpawnFuture(Trigger(device, ctx)));
    }
    for (auto& [name, run] : runs) sent[name] += run.get();
  }
  if (!ctx.Err()) NameSilentDevices(devices, sent, unbuilt);
}

int RunNTimesExitStatus() {
  const std::size_t dropped = influx::DroppedLinesInProcess();
  if (dropped == 0) return 0;
  logger::Error("records were not exported",
                kit::errors::Errorf("the export destinations gave up on {} records", dropped),
                "records", dropped);
  return 1;
}

}  // namespace zendor::cmd
