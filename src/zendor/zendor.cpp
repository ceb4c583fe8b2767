/*
 * Runs the device registry. Start launches the exporters, system, pinger and populator tasks,
 * waits briefly for the populator, then starts the scanners and three loops: discovered devices,
 * dropped undiscovered addresses and queued commands. Dispatch runs each command in a task of its
 * own. An add goes through BuildAndRegister, which configures the device, builds it with retries
 * in BuildDevice, swaps it into devices_ and stops any device it replaced. Updates and report
 * switches run one at a time under control_. mutex_ guards devices_, building_, handed_ and
 * add_waiters_, and every device Stop call runs after it is released.
 */
#include "zendor/zendor.h"

#include <algorithm>
#include <functional>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "config/device.h"
#include "device/backends.h"
#include "device/configurator.h"
#include "device/diff.h"
#include "disco/scanner.h"
#include "export/exporter.h"
#include "kit/precond/precond.h"
#include "legacymetadata/group_populator/group_populator.h"
#include "lib/kit/runtime/clock.h"
#include "lib/kit/runtime/signal.h"
#include "lib/kit/runtime/task.h"
#include "lib/kit/runtime/task_registry.h"
#include "logger/process.h"
#include "metrics/global_metrics.h"
#include "probe/pinger.h"
#include "shutdown/manager.h"
#include "system/system.h"
#include "zendor/command.h"

namespace zendor::zendor {

using kit::runtime::Context;
using kit::runtime::Task;

namespace {

constexpr auto kPopulatorReadyWait = std::chrono::seconds(1);

// The scanners and the command loop wait at most a second for the populator.
Task<void> WaitForPopulator(Context ctx, kit::runtime::Signal ready) {
  // The timeout context derives from ctx, so registry cancellation also ends the wait. Either
  // outcome only logs, and Start goes on.
  auto [wait_ctx, cancel] =
      kit::runtime::WithTimeout(ctx, kit::runtime::RealClock(), kPopulatorReadyWait);
  auto wait = ready.Wait(wait_ctx);
  const bool fired = co_await std::move(wait);
  cancel();
  if (fired) {
    logger::Info("group populator ready");
  } else {
    logger::Infof("group populator failed to signal ready within {}", "1s");
  }
}

// Addresses that gave no new device are of no use here.
Task<void> Drop(disco::UndiscoveredQueue undiscovered, Context ctx) {
  for (;;) {
    auto next = undiscovered.Receive(ctx);
    std::optional<disco::UndiscoveredDevice> dropped = co_await std::move(next);
    // Ends when Receive yields no value.
    if (!dropped) co_return;
  }
}

}  // namespace

// secret_variables_ is declared after parts_, so it is initialized after the move and copies the
// moved-in set.
Zendor::Zendor(Parts parts)
    : parts_(std::move(parts)),
      started_(std::chrono::system_clock::now()),
      started_monotonic_(std::chrono::steady_clock::now()),
      command_(std::make_shared<kit::runtime::Channel<Command>>(kCommandQueueSize)),
      secret_variables_(parts_.secret_variables) {}

// Returns a copy, so callers never hold the lock.
config::SecretVariables Zendor::SecretVariables() const {
  std::lock_guard lock(secret_variables_mutex_);
  return secret_variables_;
}

// Inserts under the same lock that SecretVariables reads under.
void Zendor::AddSecretVariables(const config::SecretVariables& names) {
  std::lock_guard lock(secret_variables_mutex_);
  secret_variables_.insert(names.begin(), names.end());
}

// Each shared part is copied into its lambda, so the task keeps it alive.
Task<void> Zendor::Start(Context ctx, bool disable_polling) {
  auto exporters = parts_.exporters;
  kit::runtime::StartLabeledTask(ctx, {{"role", "exporters"}, {"origin", "zendor.Start"}},
                                 [exporters](Context c) { return exporters->Start(c); });
  auto system = parts_.system;
  kit::runtime::StartLabeledTask(ctx, {{"role", "system"}, {"origin", "zendor.Start"}},
                                 [system](Context c) { return system->Start(c); });
  auto pinger = parts_.pinger;
  kit::runtime::StartLabeledTask(ctx, {{"role", "sorvic"}, {"origin", "zendor.Start"}},
                                 [pinger](Context c) { return pinger->Start(c); });
  auto populator = parts_.populator;
  // Run is not given the task context.
  kit::runtime::StartLabeledTask(ctx,
                                 {{"role", "interface-group-updates"}, {"origin", "zendor.Start"}},
                                 [populator](Context) { return populator->Run(); });
  // The scanners start only after the populator signals ready or the one-second wait ends.
  auto ready = WaitForPopulator(ctx, populator->IsReady());
  co_await std::move(ready);
  // One task per scanner, labeled by its cluster. All scanners share the one prober.
  for (const std::shared_ptr<disco::Scanner>& scanner : parts_.scanners) {
    kit::runtime::StartLabeledTask(
        ctx,
        {{"role", "discovery-scanner"},
         {"origin", "zendor.Start"},
         {"cluster", scanner->ClusterName()}},
        [scanner, prober = parts_.prober](Context c) { return scanner->Start(c, prober); });
  }

  // The loop's three inputs, each read by a task of its own: none has
  // priority over another.
  kit::runtime::StartLabeledTask(ctx, {{"role", "discovered-devices"}, {"origin", "zendor.Start"}},
                                 [self = shared_from_this()](Context c) { return self->RunDiscovered(c); });
  // The undiscovered queue is drained by Drop.
  kit::runtime::StartLabeledTask(
      ctx, {{"role", "undiscovered-addresses"}, {"origin", "zendor.Start"}},
      [undiscovered = parts_.discovery.undiscovered](Context c) { return Drop(undiscovered, c); });
  // The command loop runs in Start's own coroutine, so Start ends only when that loop ends.
  auto commands = RunCommands(ctx, disable_polling);
  co_await std::move(commands);
}

Task<void> Zendor::RunCommands(Context ctx, bool disable_polling) {
  const auto queue = command_;
  for (;;) {
    auto next = queue->Receive(ctx);
    std::optional<Command> command = co_await std::move(next);
    // No value means the loop is over.
    if (!command) co_return;
    // Dispatch does not await the command. A slow build therefore never holds up later commands.
    Dispatch(ctx, std::move(*command), disable_polling);
  }
}

// Discovered devices bypass the command queue and always poll, whatever the run mode.
Task<void> Zendor::RunDiscovered(Context ctx) {
  const disco::DiscoveredQueue discovered = parts_.discovery.discovered;
  for (;;) {
    auto next = discovered.Receive(ctx);
    std::optional<std::shared_ptr<config::Device>> dev = co_await std::move(next);
    if (!dev) co_return;
    std::shared_ptr<config::Device> device = std::move(*dev);
    // Built on a loop of its own, which the device keeps for all its tasks.
    kit::runtime::StartLabeledTask(kit::runtime::WithNextLoop(ctx),
                                   {{"role", "add-device-from-discovery"},
                                    {"origin", "zendor.Start"},
                                    {"device", device->Name}},
                                   [self = shared_from_this(), device](Context c) {
                                     // Polls whatever the run mode.
                                     return self->BuildAndRegister(c, device,
                                                                   DeviceOrigin::Discovered, false);
                                   });
  }
}

// A command of none of the three kinds does nothing.
void Zendor::Dispatch(Context ctx, Command command, bool disable_polling) {
  if (auto* add = std::get_if<AddDeviceCommand>(&command)) {
    // The name is copied before the lambda takes the command by move. The labels and the capture
    // are arguments of one call, and their order of evaluation is unspecified.
    const std::string name = add->dev->Name;
    // Built on a loop of its own, which the device keeps for all its tasks.
    kit::runtime::StartLabeledTask(
        kit::runtime::WithNextLoop(ctx),
        {{"role", "add-device"}, {"origin", "zendor.Start"}, {"device", name}},
        [self = shared_from_this(), add = std::move(*add), disable_polling](Context c) {
          return self->BuildAndRegister(c, add.dev, add.origin, disable_polling, add.outcome,
                                        add.document);
        });
  } else if (auto* update = std::get_if<UpdateDeviceCommand>(&command)) {
    // Copied for the same reason as the add's name.
    const std::string name = update->device;
    kit::runtime::StartLabeledTask(
        ctx, {{"role", "update-device"}, {"origin", "zendor.Start"}, {"device", name}},
        [self = shared_from_this(), update = std::move(*update)](Context c) {
          return self->ApplyUpdate(c, update.device, update.config);
        });
  } else if (auto* sw = std::get_if<ReportCommand>(&command)) {
    // The labels are built into a local before sw is moved into the lambda.
    kit::runtime::Labels labels{{"role", sw->enable ? "enable-report" : "disable-report"},
                                {"origin", "zendor.Start"},
                                {"device", sw->device},
                                {"report", sw->report}};
    kit::runtime::StartLabeledTask(ctx, std::move(labels), [self = shared_from_this(), sw = std::move(*sw)](Context c) {
      return self->SwitchReport(c, sw.device, sw.report, sw.enable);
    });
  }
}

// Per the header, the send waits while the queue of kCommandQueueSize commands is full, or until
// ctx ends.
Task<void> Zendor::Queue(Context ctx, Command command) {
  auto sent = command_->Send(ctx, std::move(command));
  co_await std::move(sent);
}

Task<void> Zendor::AddDevice(Context ctx, std::shared_ptr<config::Device> dev,
                             DeviceOrigin origin) {
  const logger::Logger log = logger::Context({"device", dev->Name, "address", dev->Host});
  log.Debug("AddDevice");
  // Only an origin with backends is told about the device.
  if (const auto& backends = parts_.backends.For(origin)) {
    backends->NoteAdded(*dev, AddedAtRuntime(origin), log);
  }
  // The document is read before dev is moved into the command.
  std::string document = dev->Override.Places.Origin;
  // No outcome channel is given. Callers learn the result through WaitUntilAdded.
  auto queued = Queue(ctx, AddDeviceCommand{std::move(dev), origin, std::nullopt,
                                            std::move(document)});
  co_await std::move(queued);
}

Task<void> Zendor::BuildAndRegister(
    Context ctx, std::shared_ptr<config::Device> dev, DeviceOrigin origin, bool disable_polling,
    std::optional<kit::runtime::Channel<kit::errors::Error>> outcome, std::string document) {
  const logger::Logger log = logger::Context({"device", dev->Name, "address", dev->Host});
  log.Info("task started", "role", "add-device");
  // Logs the stop on every exit, the early co_return on failure included.
  struct StopEntry {
    const logger::Logger& log;
    ~StopEntry() { log.Info("task stopped", "role", "add-device"); }
  } stop_entry{log};

  // A configuration that is already configured is not configured again.
  if (!dev->Configured) {
    device::Configurator(parts_.settings).Configure(*dev);
  }
  // This configuration takes over from an earlier one still being built.
  DropPendingBuild(dev->Name);
  // A caller waiting on outcome gets a single build attempt, so its error comes back without
  // retries.
  auto build = BuildDevice(ctx, dev, origin, disable_polling, outcome.has_value());
  kit::errors::Result<std::shared_ptr<RunningDevice>> built = co_await std::move(build);
  // A failed build ends the waits as failed, so WaitUntilAdded returns false.
  if (!built) {
    EndAddWaits(dev, false);
    if (outcome) outcome->TrySend(built.error());
    co_return;
  }
  std::shared_ptr<RunningDevice> running = std::move(*built);
  std::shared_ptr<RunningDevice> replaced;
  {
    // operator[] makes an empty entry for a new name, so replaced is null then.
    std::lock_guard lock(mutex_);
    replaced =
        std::exchange(devices_[dev->Name], Entry{running, origin, std::move(document)}).device;
  }
  // A replaced device would otherwise poll and report on, out of reach.
  if (replaced) {
    replaced->Stop();
    // The decrement for the replaced device and the increment below keep one count per name.
    metrics::GlobalMetric.DeviceCount.Dec();
  }
  // The device is registered before Start, and started before the waits end, so a waiter sees it
  // running and findable.
  running->Start();
  EndAddWaits(dev, true);
  metrics::GlobalMetric.DeviceCount.Inc();
  log.Debug("monitoring", "device", dev->Name);
  if (outcome) outcome->TrySend(kit::errors::Error());
}

Task<kit::errors::Result<std::shared_ptr<RunningDevice>>> Zendor::BuildDevice(
    Context ctx, std::shared_ptr<config::Device> dev, DeviceOrigin origin, bool disable_polling,
    bool once) {
  const logger::Logger log = logger::Context({"device", dev->Name, "address", dev->Host});
  // stop_waiting is stored in building_, so DropPendingBuild or a later build of the same name can
  // end this build's back-off sleep.
  auto [wait_ctx, stop_waiting] = kit::runtime::WithCancel(ctx);
  // Whether dev is still the configuration to build under its name; forgets
  // it either way.
  auto forget = [this, &dev] {
    std::lock_guard lock(mutex_);
    auto it = building_.find(dev->Name);
    if (it == building_.end() || it->second.first != dev.get()) return false;
    building_.erase(it);
    return true;
  };
  // On every exit, including co_return from inside the loop, the slot is released and the wait
  // context cancelled.
  struct Release {
    std::function<bool()> forget;
    kit::runtime::CancelFunc stop_waiting;
    ~Release() {
      forget();
      stop_waiting();
    }
  } release{forget, stop_waiting};

  // A run of -r N waits for the devices it could build at once, and no more.
  const bool tracked = !disable_polling;
  // retry is false in a run with polling disabled and for a build whose caller waits on outcome.
  const bool retry = tracked && !once;
  if (tracked) {
    std::lock_guard lock(mutex_);
    // An earlier build of the name has its sleep cancelled and its slot taken. When that build
    // later succeeds, its forget returns false and it stops its device.
    auto& slot = building_[dev->Name];
    if (slot.second) slot.second();
    slot = {dev.get(), stop_waiting};
  }
  std::string last_cause;
  // With the defaults the waits are 1s, 2s, 4s, 8s, 16s, 32s, then 60s every time after.
  std::chrono::nanoseconds delay = parts_.build_retry.first;
  for (int attempt = 1;; ++attempt) {
    // The build gets ctx, not wait_ctx, so a superseded build in progress runs to its end and is
    // then discarded by the check below.
    auto build = parts_.build(ctx, dev, disable_polling, origin);
    kit::errors::Result<std::shared_ptr<RunningDevice>> built = co_await std::move(build);
    if (built) {
      // A later add or a delete of the name may have come while it was built.
      if (tracked && !forget()) {
        (*built)->Stop();
        co_return tl::unexpected(kit::errors::Errorf(
            "device {} was deleted or added again while it was built", dev->Name));
      }
      if (attempt > 1) log.Info("device built after failed attempts", "attempts", attempt);
      co_return std::move(*built);
    }
    // Failures are compared by message. A repeat of the same message goes to the debug log only.
    const bool new_cause = built.error().Message() != last_cause;
    if (new_cause) {
      log.CaptureError("new device", built.error(), "device", dev->Name);
      last_cause = built.error().Message();
    }
    // Without retry, or once ctx has ended, the error is returned at once.
    if (!retry || ctx.Err()) co_return tl::unexpected(built.error());
    if (new_cause) {
      log.Info("device will be built again", "retry_in", delay);
    } else {
      log.Debug("device build failed again", "error", built.error(), "attempt", attempt,
                "retry_in", delay);
    }
    auto waiting = kit::runtime::RealClock().Sleep(wait_ctx, delay);
    kit::errors::Error ended = co_await std::move(waiting);
    // An error means the sleep was cut short, by ctx ending or by a newer build or a delete of the
    // name. The last build error is returned.
    if (ended) co_return tl::unexpected(built.error());
    // The wait doubles until it reaches build_retry.max.
    delay = std::min(delay * 2, parts_.build_retry.max);
  }
}

// Erasing the slot makes the superseded build's forget return false, so a build that later
// succeeds is stopped instead of registered.
void Zendor::DropPendingBuild(const std::string& name) {
  kit::runtime::CancelFunc stop;
  {
    std::lock_guard lock(mutex_);
    auto it = building_.find(name);
    if (it == building_.end()) return;
    stop = std::move(it->second.second);
    building_.erase(it);
  }
  // The wait is cancelled after the lock is released.
  stop();
}

void Zendor::EndAddWaits(const std::shared_ptr<const config::Device>& dev, bool added) {
  kit::runtime::Signal signal;
  {
    std::lock_guard lock(mutex_);
    // What became of devices gone since is of no more use. Swept once the
    // map has doubled, so that adding many devices stays linear.
    if (handed_.size() >= sweep_handed_at_) {
      std::erase_if(handed_, [](const auto& entry) { return entry.first.expired(); });
      sweep_handed_at_ = std::max(kMinHandedSweep, 2 * handed_.size());
    }
    // The entry is made if the configuration was never waited on.
    Handed& handed = handed_[dev];
    // A failure is recorded for later waiters, and each current waiter's context is cancelled, so
    // its Wait returns false. The waiters erase their own add_waiters_ entries.
    if (!added) {
      handed.failed = true;
      auto [first, last] = add_waiters_.equal_range(dev.get());
      for (auto it = first; it != last; ++it) it->second();
      return;
    }
    // A second successful add of the same configuration object is reported through CheckNoErrf.
    if (handed.added.Fired()) {
      kit::precond::CheckNoErrf(kit::errors::New("device added twice"), "device {}", dev->Name);
    }
    signal = handed.added;
  }
  // Waiters may resume at once and call back into the registry.
  signal.Fire();
}

// Keyed by configuration object, not by name: a different object with the same name has its own
// signal.
Task<bool> Zendor::WaitUntilAdded(Context ctx, std::shared_ptr<const config::Device> dev) {
  auto [wait_ctx, cancel] = kit::runtime::WithCancel(ctx);
  kit::runtime::Signal signal;
  std::multimap<const config::Device*, kit::runtime::CancelFunc>::iterator waiter;
  {
    std::lock_guard lock(mutex_);
    const Handed& handed = handed_[dev];
    // A build that already failed answers at once.
    if (handed.failed) co_return false;
    signal = handed.added;
    // The waiter is registered under the lock, so a failure that comes during the wait can cancel
    // it.
    waiter = add_waiters_.emplace(dev.get(), cancel);
  }
  auto wait = signal.Wait(wait_ctx);
  const bool added = co_await std::move(wait);
  {
    std::lock_guard lock(mutex_);
    // The waiter is removed however the wait ended.
    add_waiters_.erase(waiter);
  }
  cancel();
  co_return added;
}

void Zendor::DeleteDevice(const std::string& name) {
  logger::Debug("delete device", "device", name);
  // Ends any retrying build first, so it cannot register the name after the delete.
  DropPendingBuild(name);
  std::shared_ptr<RunningDevice> removed;
  {
    std::lock_guard lock(mutex_);
    auto it = devices_.find(name);
    if (it == devices_.end()) return;
    removed = std::move(it->second.device);
    devices_.erase(it);
  }
  // Stopped outside the lock, like every other Stop call.
  removed->Stop();
  metrics::GlobalMetric.DeviceCount.Dec();
}

bool Zendor::HasDevice(const std::string& name) const {
  std::lock_guard lock(mutex_);
  return devices_.contains(name);
}

// A snapshot of the map; later adds and deletes do not change it.
std::map<std::string, std::shared_ptr<RunningDevice>> Zendor::GetDevices() const {
  std::map<std::string, std::shared_ptr<RunningDevice>> devices;
  std::lock_guard lock(mutex_);
  for (const auto& [name, entry] : devices_) devices.emplace(name, entry.device);
  return devices;
}

std::string Zendor::DocumentOf(const std::string& name) const {
  std::lock_guard lock(mutex_);
  auto it = devices_.find(name);
  return it == devices_.end() ? "" : it->second.document;
}

std::shared_ptr<RunningDevice> Zendor::Find(const std::string& name) const {
  std::lock_guard lock(mutex_);
  auto it = devices_.find(name);
  return it == devices_.end() ? nullptr : it->second.device;
}

// Reports are switched in place. Any other change is turned into a queued add that rebuilds the
// device.
Task<void> Zendor::ApplyUpdate(Context ctx, std::string name,
                               std::shared_ptr<config::Device> config) {
  logger::Debug("update device", "device", name);
  // Compared as it would run, as the running one was configured when added.
  if (!config->Configured) device::Configurator(parts_.settings).Configure(*config);
  DeviceOrigin origin = DeviceOrigin::Reloaded;
  std::string document;
  {
    auto lock = control_.Lock(ctx);
    kit::runtime::AsyncMutex::Guard guard = co_await std::move(lock);
    // A null guard means ctx ended before control_ was free.
    if (!guard) co_return;
    std::shared_ptr<RunningDevice> dev = Find(name);
    // An unknown name is ignored.
    if (!dev) co_return;
    device::Changes changes = dev->Diff(config);
    // Only report changes: they are applied to the running device, with no rebuild.
    if (changes.OtherChanges.empty()) {
      auto apply = dev->ApplyReportUpdates(std::move(changes));
      co_await std::move(apply);
      co_return;
    }
    // A rebuild is refused when the configuration names another device.
    if (config->Name != name) {
      logger::Warn("device update failed", "device", name, "error",
                   kit::errors::Errorf("the configuration names device {}", config->Name));
      co_return;
    }
    // mutex_ is taken inside control_ only to read the entry's origin and document.
    std::lock_guard map_lock(mutex_);
    if (auto it = devices_.find(name); it != devices_.end()) {
      // Rebuilt derives the new origin from the registered one. If the entry is gone, the origin
      // stays Reloaded and the document empty.
      origin = Rebuilt(it->second.origin);
      document = it->second.document;
    }
  }
  // The device was built from what changed (its SNMP clients, those of its
  // remote operations, its address): it is built again and replaces the
  // running one, as a reload does.
  logger::Info("device update replaces the device", "device", name);
  // control_ is released before queuing, so a full command queue does not hold up other report
  // control.
  auto queued =
      Queue(ctx, AddDeviceCommand{std::move(config), origin, std::nullopt, std::move(document)});
  co_await std::move(queued);
}

// Runs one at a time with updates, under control_. A failure is logged, not returned.
Task<void> Zendor::SwitchReport(Context ctx, std::string name, std::string report, bool enable) {
  auto lock = control_.Lock(ctx);
  kit::runtime::AsyncMutex::Guard guard = co_await std::move(lock);
  if (!guard) co_return;
  std::shared_ptr<RunningDevice> dev = Find(name);
  if (!dev) co_return;
  auto result = enable ? dev->Enable(report) : dev->Disable(report);
  kit::errors::Error err = co_await std::move(result);
  if (err) {
    logger::Error(enable ? "enable report" : "disable report", err, "device", name, "report",
                  report);
  }
}

// Hands the request to the shutdown manager.
void Zendor::Shutdown() const { parts_.shutdown_ctrl->Shutdown(); }

// Returned as a copy under its own mutex, apart from mutex_.
kit::errors::Error Zendor::CustomDeviceProfilesStatus() const {
  std::lock_guard lock(status_mutex_);
  return custom_device_profile_status_;
}

void Zendor::SetCustomDeviceProfilesStatus(kit::errors::Error err) {
  std::lock_guard lock(status_mutex_);
  custom_device_profile_status_ = std::move(err);
}

}  // namespace zendor::zendor
