/*
 * Drives a --run-n-times run: it waits for this partition's devices to be added and to get their
 * reports, triggers every report of every device for the requested number of passes, then turns
 * what happened into log entries and an exit status. RunNTimesCount parses the count before any
 * waiting. WaitForDevices collects the unbuilt devices and the report start errors. Each pass
 * spawns one Trigger task per device and merges its device::Triggered into a per-device total,
 * which NameSilentDevices and RanNTimesStatus then explain.
 */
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
#include "device/triggered.h"
#include "lib/kit/runtime/io.h"
#include "lib/kit/runtime/task.h"
#include "logger/process.h"
#include "zendor/zendor.h"

namespace zendor::cmd {

namespace {

using kit::runtime::Context;
using kit::runtime::Task;

struct Waited {
  // The devices that the registry did not add (their build failed).
  std::vector<std::string> unbuilt;
  // By device, why some of its reports could not start.
  std::map<std::string, kit::errors::Error> notStarted;
};

// Runs in two phases: each partition-assigned configured device is awaited until the registry adds
// it, then each device the registry holds is awaited until its reports are assigned. A failure
// seen after ctx ended is not recorded, so a stop never shows up as a build or start failure.
Task<Waited> WaitForDevices(Context ctx, zendor::Zendor& z, const config::Config& cfg) {
  // Counts every configured device, including those of other partitions that the loop skips;
  // current is logged before its increment, so the first entry shows 0.
  const std::int64_t expected = static_cast<std::int64_t>(cfg.Devices.size());
  std::int64_t current = 0;
  Waited waited;
  for (const std::shared_ptr<config::Device>& dev : cfg.Devices) {
    if (!capability::IsPartitionAssigned(dev->Name)) continue;
    logger::Info("waiting for all devices to be registered", "current", current++, "expected",
                 expected);
    auto wait = z.WaitUntilAdded(ctx, dev);
    if (!co_await std::move(wait) && !ctx.Err()) waited.unbuilt.push_back(dev->Name);
  }
  for (const auto& [name, device] : z.GetDevices()) {
    logger::Info("waiting for device to become active", "device", name);
    auto wait = device->WaitForProfileAssignment(ctx);
    kit::errors::Error err = co_await std::move(wait);
    if (err && !ctx.Err()) waited.notStarted[name] = err;
  }
  logger::Info("all devices are active, proceeding with report triggering");
  co_return waited;
}

// Wraps TriggerAllReports in a task of its own, so that SpawnFuture can run one device's pass
// alongside the others.
Task<device::Triggered> Trigger(std::shared_ptr<zendor::RunningDevice> device, Context ctx) {
  auto run = device->TriggerAllReports(ctx);
  device::Triggered runs = co_await std::move(run);
  co_return runs;
}

// A run that prints nothing for a device, or for one of its reports, says
// why, in the words of the device's own warnings.
void NameSilentDevices(const std::map<std::string, std::shared_ptr<zendor::RunningDevice>>& devices,
                       const std::map<std::string, device::Triggered>& runs,
                       const std::vector<std::string>& unbuilt) {
  for (const auto& [name, device] : devices) {
    const device::Triggered& ran = runs.at(name);
    for (const auto& [report, reason] : ran.NotRun) {
      // A report that ran in any pass is not named, even if another pass could not run it.
      if (ran.Ran.contains(report)) continue;
      logger::Warn(fmt::format("device {} report {} produced no record: {}", name, report, reason),
                   "device", name, "report", report);
    }
    if (ran.Sent > 0) continue;
    std::string reason = device->LastFailure();
    // With no failure text, the per-report warnings above already say why, so the device gets no
    // second line.
    if (reason.empty() && !ran.NotRun.empty()) continue;
    if (reason.empty()) reason = "none of its reports gave a record";
    logger::Warn(fmt::format("device {} produced no record: {}", name, reason), "device", name);
  }
  // Devices that failed to build are absent from the registry's map, so they are named from the
  // list WaitForDevices kept.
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
  // Both a parse error and leftover text are rejected: "3x" stops at 'x', and a number too large
  // for int64 sets result_out_of_range; "0" and "-2" parse but fail the next check.
  if (ec != std::errc() || end != text.data() + text.size()) {
    err = kit::errors::Errorf("parsing \"{}\": not a whole number", text);
  } else if (n <= 0) {
    err = kit::errors::Errorf("not a positive number: {}", n);
  }
  if (err) logger::Fatal("invalid run-n-times argument", err, "value", text);
  return n;
}

RanNTimes RunNTimes(Context ctx, const Args& args, zendor::Zendor& z, const config::Config& cfg) {
  const std::int64_t times = RunNTimesCount(args.RunNTimes);
  const Waited waited = kit::runtime::RunSync(WaitForDevices(ctx, z, cfg));
  const auto devices = z.GetDevices();
  std::map<std::string, device::Triggered> ran;
  for (const auto& [name, device] : devices) ran[name] = {};
  std::int64_t passes = 0;
  // A stop ends the runs: the pass in flight ends with it, its records not
  // yet handed over counted as lost, and no further pass starts.
  for (; passes < times && !ctx.Err(); ++passes) {
    logger::Info("triggering reports for all devices");
    std::vector<std::pair<std::string, std::future<device::Triggered>>> runs;
    for (const auto& [name, device] : devices) {
      runs.emplace_back(name, kit::runtime::SpawnFuture(Trigger(device, ctx)));
    }
    // Futures are drained in device order, so a pass ends only when every device's pass has ended,
    // and passes never overlap.
    for (auto& [name, run] : runs) ran[name].Add(run.get());
  }
  std::size_t lost = 0;
  for (const auto& [name, runs] : ran) lost += runs.Lost;
  if (ctx.Err()) {
    // passes counts the passes that started: a stop during the third of five lets that pass end,
    // passes becomes 3, and the log shows 3 of 5.
    if (passes < times) {
      logger::Info("the stop ended the runs early", "started", passes, "requested", times);
    }
    // On a stop no device is named and started stays true, so only lost records can make this
    // result fail.
    return {true, lost};
  }
  NameSilentDevices(devices, ran, waited.unbuilt);
  // The run's last lines, as they explain its exit status.
  for (const auto& [name, err] : waited.notStarted) {
    logger::Error(fmt::format("device {}: not every report could start", name), err, "device",
                  name);
  }
  return {waited.notStarted.empty(), lost};
}

int RanNTimesStatus(const RanNTimes& ran, std::size_t undelivered, bool in_time) {
  const std::size_t lost = ran.lost + undelivered;
  if (lost > 0) {
    logger::Error("records were not exported",
                  kit::errors::Errorf("the export destinations gave up on {} records", lost),
                  "records", lost);
  }
  // What the destinations held then is counted lost, though a request in
  // flight may yet have been stored.
  if (!in_time) {
    logger::Error("records may not have been exported",
                  kit::errors::New("the stop deadline passed before the export destinations' "
                                   "final flush was over"));
  }
  // Both error entries may be written in one call; a report that could not start gives 1 with
  // neither, since RunNTimes logged that error.
  return ran.started && in_time && lost == 0 ? 0 : 1;
}

}  // namespace zendor::cmd
