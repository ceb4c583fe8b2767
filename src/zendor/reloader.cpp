/*
 * Reloads the device bundle at a given path. It loads its configuration and devices, then compares
 * them with the running registry while holding the report-control lock. Unchanged devices are left
 * alone, and devices with only report changes are updated in place. The rest are planned for
 * deletion, re-adding, or both. Deletes run before adds after the lock is released, so a changed
 * device's name is free again when it is re-added. Adds skip devices not assigned to this
 * instance.
 */
#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "capability/partition.h"
#include "config/device.h"
#include "config/main/main_config.h"
#include "config/scan/scanner.h"
#include "config/script_checker.h"
#include "device/configurator.h"
#include "device/diff.h"
#include "lib/kit/runtime/task.h"
#include "logger/process.h"
#include "zendor/zendor.h"

namespace zendor::zendor {

namespace {

using kit::errors::Error;

// is-change marks a device deleted and re-added because its configuration changed, as opposed to
// one newly added or one gone from the bundle.
struct Planned {
  std::vector<std::pair<std::string, bool>> deletes;  // name, is-change
  std::vector<std::pair<std::shared_ptr<config::Device>, bool>> adds;
};

// Report names sorted and joined with commas, duplicates kept: updates "b" then "a" give "a,b"; no
// updates give an empty string.
std::string JoinedReportNames(const device::Changes& changes) {
  std::vector<std::string> names;
  for (const device::ReportUpdate& update : changes.ReportUpdates) names.push_back(update.Name);
  std::sort(names.begin(), names.end());
  std::string joined;
  for (const std::string& name : names) {
    if (!joined.empty()) joined += ",";
    joined += name;
  }
  return joined;
}

}  // namespace

kit::runtime::Task<Error> Zendor::DeviceReloader(kit::runtime::Context ctx,
                                                 config::ReloadRequest request) {
  logger::Info("DeviceReloader running", "bundle", request.BundleId, "path", request.BundlePath);
  struct DoneEntry {
    const config::ReloadRequest& r;
    // Runs on every exit of the coroutine, including the early error returns, so each "running"
    // log line is matched by a "done" one.
    ~DoneEntry() {
      logger::Info("DeviceReloader done", "bundle", r.BundleId, "path", r.BundlePath);
    }
  } done{request};

  const std::filesystem::path root(request.BundlePath);
  config::Config cfg = config::NewDefaultConfig();
  if (Error err = cfg.Load((root / "config.yml").string(), false)) co_return err;
  config::Scanner scanner(config::StarlarkScripts());
  if (Error err = scanner.Scan((root / "devices").string())) co_return err;
  // The reloaded devices run with what these variables hold.
  AddSecretVariables(cfg.SecretVariables);
  AddSecretVariables(scanner.SecretVariables);
  // Devices are configured only after both sets of secret variables have been added.
  const std::vector<std::shared_ptr<config::Device>> incoming =
      device::ConfigureDevices(scanner.Devices, cfg.Settings);

  Planned plan;
  {
    // Report control stays out while the registry is compared, so what is
    // compared is what runs.
    auto lock = control_.Lock(ctx);
    kit::runtime::AsyncMutex::Guard guard = co_await std::move(lock);
    // An empty guard means the lock was not taken; the context's error is returned before anything
    // is compared or changed.
    if (!guard) co_return ctx.Err();
    // The map is a value, so later deletes and adds do not disturb this loop.
    const std::map<std::string, std::shared_ptr<RunningDevice>> running = GetDevices();
    std::set<std::string> present;
    for (const std::shared_ptr<config::Device>& dev : incoming) {
      present.insert(dev->Name);
      auto it = running.find(dev->Name);
      if (it == running.end()) {
        plan.adds.emplace_back(dev, false);
        continue;
      }
      RunningDevice& device = *it->second;
      // The diff is computed before the same-config check even for devices that turn out
      // unchanged.
      device::Changes changes = device.Diff(dev);
      if (device.HasSameConfig(*dev)) {
        logger::Info("device bundle update", "action", "existing-no-change", "device", dev->Name);
        continue;
      }
      if (changes.IsSolelyReportUpdate()) {
        logger::Info("device bundle update", "action", "existing-apply", "device", dev->Name,
                     "reports", JoinedReportNames(changes));
        auto apply = device.ApplyReportUpdates(std::move(changes));
        // Applied while the lock is still held, so report control never sees the device halfway
        // through an update.
        co_await std::move(apply);
        continue;
      }
      logger::Info("device bundle update", "action", "existing-with-change", "device", dev->Name);
      plan.deletes.emplace_back(dev->Name, true);
      plan.adds.emplace_back(dev, true);
    }
    for (const auto& [name, _] : running) {
      // Running devices with no counterpart in the bundle are deleted; they come after the changed
      // ones in the plan.
      if (!present.contains(name)) plan.deletes.emplace_back(name, false);
    }
  }

  for (const auto& [name, is_change] : plan.deletes) {
    logger::Info("device bundle update", "action", "delete", "device", name, "is-change",
                 is_change);
    DeleteDevice(name);
  }
  for (const auto& [dev, is_change] : plan.adds) {
    // A changed device that is not assigned here is deleted but not re-added.
    if (!capability::IsPartitionAssigned(dev->Name)) {
      logger::Info("device bundle update", "action", "skip", "device", dev->Name, "reason",
                   "not assigned to this instance");
      continue;
    }
    logger::Info("device bundle update", "action", "add", "device", dev->Name, "is-change",
                 is_change);
    if (dev->Config.Snmp && dev->Config.Snmp->IsEnabled()) {
      const std::vector<std::string> f = dev->Config.Snmp->ToLogFields(dev->Name);
      logger::Info("Enabled SNMP Device with polling config:", f[0], f[1], f[2], f[3], f[4], f[5],
                   f[6], f[7], f[8], f[9], f[10], f[11]);
    } else {
      logger::Info("Not setting SNMP polling params, SNMP not enabled", "device", dev->Name);
    }
    auto queued = AddDevice(ctx, dev, DeviceOrigin::Reloaded);
    // Each add is awaited before the next one starts, so devices are added one at a time in bundle
    // order.
    co_await std::move(queued);
  }
  co_return Error();
}

}  // namespace zendor::zendor
