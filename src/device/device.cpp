/*
 * Runs one monitored device. Start launches a monitor task and a selection task under the device
 * context. Selection reads the device's sysObjectID and description (retrying every 60 s), selects
 * profiles, creates the SNMP objects and gNMI subscriptions of their sources, and passes the
 * selected reports with a copy of the override to the control's Init. The monitor's verdicts
 * update reachability and probe metrics, and are queued to a single task that suspends or resumes
 * the control's reporters in order. ApplyReportUpdates folds configuration changes per report,
 * applies them through the control, then stores the new override. mutex_ guards config_,
 * last_failure_ and selected_; verdict_mutex_ guards the verdict queue.
 */
#include "device/device.h"

#include <tuple>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "config/profiles.h"
#include "device/failure_reason.h"
#include "device/monitor.h"
#include "device/override_names.h"
#include "device/sources.h"
#include "device/tracker.h"
#include "lib/kit/runtime/clock.h"
#include "lib/kit/runtime/task.h"
#include "lib/kit/runtime/task_registry.h"

namespace zendor::device {

namespace runtime = kit::runtime;
namespace errors = kit::errors;
using errors::Error;
using runtime::Context;
using runtime::Task;

namespace {

// The wait per report passed to the control's Suspend.
constexpr std::chrono::seconds kSuspendWait{10};
// The pause between sysObjectID attempts; it sleeps on the real clock.
constexpr std::chrono::seconds kSysObjectIDRetry{60};

}  // namespace

// Names the state for the log; the fallback after the switch covers values outside the enum.
std::string_view DesiredReportStateText(DesiredReportState state) {
  switch (state) {
    case DesiredReportState::Enabled:
      return "enabled";
    case DesiredReportState::Disabled:
      return "disabled";
    case DesiredReportState::Current:
      return "current";
  }
  return "unknown";
}

Device::Device(DeviceOptions o)
    : config_(std::move(o.config)),
      features_(std::move(o.features)),
      sources_(std::move(o.sources)),
      tracker_(std::move(o.tracker)),
      control_(std::move(o.control)),
      device_context_(std::move(o.device_context)),
      device_cancel_(std::move(o.device_cancel)),
      remote_(std::move(o.remote)),
      inspector_(std::move(o.inspector)),
      monitor_(std::move(o.monitor)),
      reachability_(std::move(o.reachability)),
      profiles_(o.profiles),
      logger_(std::move(o.logger)),
      health_metrics_(std::move(o.health_metrics)) {
  // selection_failed_ is cancelled with a cause by fail_selection_; WaitForProfileAssignment
  // watches it.
  std::tie(selection_failed_, fail_selection_) = runtime::WithCancelCause(runtime::Background());
}

Device::~Device() = default;

void Device::Start() {
  reachability_->Reset();
  // Each task holds self and so keeps the device alive while it runs; shared_from_this requires
  // the device to be owned by a shared_ptr.
  auto self = shared_from_this();
  runtime::StartLabeledTask(
      device_context_,
      {{"role", "monitor"}, {"device", config_->Name}, {"origin", "device.Start"}},
      [self](Context ctx) { return self->monitor_->Start(std::move(ctx), self); });
  runtime::StartLabeledTask(
      device_context_,
      {{"role", "selectSourcesAndStart"}, {"device", config_->Name}, {"origin", "device.Start"}},
      [self](Context ctx) { return self->SelectSourcesAndStart(std::move(ctx)); });
}

void Device::Stop() {
  reachability_->Leave();
  // Cancelling the device context ends every task and gNMI subscription started under it.
  device_cancel_();
}

void Device::Suspend(std::string_view kind) { Verdict(kind, false); }

void Device::Resume(std::string_view kind) { Verdict(kind, true); }

void Device::Verdict(std::string_view kind, bool up) {
  // A kind without probe metrics still updates reachability and the reports; only its metrics step
  // is skipped.
  reachability_->Note(kind, up);
  QueueReportVerdict(up);
  if (auto found = health_metrics_.probe_metrics.find(kind);
      found != health_metrics_.probe_metrics.end()) {
    found->second->UpdateDeviceState(up);
  }
  logger_.Info(up ? "device resumed" : "device suspended");
}

// Verdicts reach the reports in the order they were made, by one task at a
// time, so that the caller (the monitor) never waits for reporters.
void Device::QueueReportVerdict(bool up) {
  {
    // A running applier will pick this verdict up. Only when none runs is the flag set and a task
    // started. The applier clears the flag under this same lock when it finds the queue empty, so
    // a verdict is never left without a task. For example, down, up, down in quick succession give
    // one task that runs Suspend, Resume, Suspend in that order.
    std::lock_guard lock(verdict_mutex_);
    pending_verdicts_.push_back(up);
    if (applying_verdicts_) return;
    applying_verdicts_ = true;
  }
  runtime::StartLabeledTask(
      device_context_,
      {{"role", "report-verdicts"}, {"device", config_->Name}, {"origin", "device.Verdict"}},
      [self = shared_from_this()](Context) { return self->ApplyReportVerdicts(); });
}

// The lock is held only to take the next verdict, never across the control's awaits, so the
// monitor can keep queueing while a suspend waits up to 10 s per report.
Task<void> Device::ApplyReportVerdicts() {
  for (;;) {
    bool up = false;
    {
      std::lock_guard lock(verdict_mutex_);
      if (pending_verdicts_.empty()) {
        applying_verdicts_ = false;
        co_return;
      }
      up = pending_verdicts_.front();
      pending_verdicts_.erase(pending_verdicts_.begin());
    }
    if (up) {
      auto resume = control_->Resume();
      co_await std::move(resume);
    } else {
      // Control logs its own time-outs.
      auto suspend = control_->Suspend(kSuspendWait);
      co_await std::move(suspend);
    }
  }
}

bool Device::HasFeature(const feature::Feature& feature) const { return features_.HasAll(feature); }

bool Device::IsEnabled(std::string_view kind) const {
  // Only the SNMP kind is answered; any other kind, ping included, is logged as an error and
  // reports false.
  if (kind == kProbeSNMP) return config_->Config.Snmp && config_->Config.Snmp->IsEnabled();
  logger_.Error("IsEnabled: unsupported probe type",
                errors::Errorf("unknown probe type: {}", kind));
  return false;
}

errors::Result<std::shared_ptr<metrics::ProbeMetricsUpdates>> Device::GetHealthMetrics(
    std::string_view kind) const {
  if (kind != kProbePing && kind != kProbeSNMP) {
    return tl::unexpected(
        errors::Errorf("Device.GetHealthMetrics: unknown probe type: {}", kind));
  }
  auto found = health_metrics_.probe_metrics.find(kind);
  // A known kind without metrics yields a null pointer, not an error.
  if (found == health_metrics_.probe_metrics.end()) return nullptr;
  return found->second;
}

std::string Device::GetName() const { return config_->Name; }

bool Device::IsReady() const { return reachability_->SnmpReady(); }

// On the quick path the first read succeeds: the identity is noted, the device is marked SNMP-up,
// and a single selection follows. On the slow path a selection first runs under the placeholder
// identity "uninitialized", then reads are retried until one succeeds. The reports the early
// selection started are stopped before the final selection inits the control again. A device
// without SNMP keeps an empty oid and description.
Task<void> Device::SelectSourcesAndStart(Context ctx) {
  std::string oid;
  std::string descr;
  if (IsEnabled(kProbeSNMP)) {
    auto reading = sources_->GetSysObjectIDAndDescr();
    auto read = co_await std::move(reading);
    if (!read.Err) {
      oid = read.SysObjectID;
      descr = read.SysDescr;
      SetSysObjectID(oid);
      logger_.Debug("quick path: connected to", "oid", oid, "descr", descr, "features",
                    features_.String());
      Resume(kProbeSNMP);
    } else {
      WarnFailure(read.Err);
      // A failed early selection releases the profile-assignment waiters with its error, yet the
      // retry loop still runs.
      auto early = SelectProfilesSourcesAndReports("uninitialized", "", "before SysObjectID");
      Error err = co_await std::move(early);
      if (err) {
        logger_.CaptureError("could not select profiles/sources/reports", err, "oid",
                             "uninitialized", "run", "before SysObjectID");
        SelectionFailed(err);
      }
      auto retrying = GetSysObjectIDLoop(ctx, oid, descr);
      err = co_await std::move(retrying);
      if (err) {
        logger_.Error("failed to get sysObjectId", err);
        co_return;
      }
      SetSysObjectID(oid);
      logger_.Debug("slow path: connected to", "oid", oid, "descr", descr, "features",
                    features_.String());
      // The early selection's reports are stopped so that the next Init starts the reports of the
      // matched profiles.
      auto stopping = control_->StopAllReports();
      err = co_await std::move(stopping);
      if (err) logger_.CaptureError("failed to stop all reports", err);
    }
  } else {
    logger_.Debug("connected to ping-only host, no oid", "features", features_.String());
  }
  auto selecting = SelectProfilesSourcesAndReports(oid, descr, "after SysObjectID");
  Error err = co_await std::move(selecting);
  if (err) {
    logger_.CaptureError("could not select profiles/sources/reports", err, "oid", oid, "descr",
                         descr, "run", "after SysObjectID");
    SelectionFailed(err);
  }
}

void Device::WarnFailure(const Error& err) {
  // Only a change of reason is logged, so a read that keeps failing the same way is warned once
  // across the 60 s retries. SetSysObjectID clears the reason, so a later failure warns again.
  std::string reason = FailureReason(err, *config_);
  {
    std::lock_guard lock(mutex_);
    if (reason == last_failure_) return;
    last_failure_ = reason;
  }
  logger_.Warn(fmt::format("device {}: {}", config_->Name, reason));
}

// Init releases the waiters itself; a selection that failed earlier never
// reaches Init.
void Device::SelectionFailed(const Error& err) { fail_selection_(err); }

Task<Error> Device::GetSysObjectIDLoop(Context ctx, std::string& oid, std::string& descr) {
  // The attempt count starts at 1 and appears only in the log. oid and descr are written only on
  // success. An ended context is seen when the sleep returns an error, which ends the loop with
  // that error.
  for (int attempt = 1;; ++attempt) {
    logger_.Debug("trying to get sysobjectid");
    auto reading = sources_->GetSysObjectIDAndDescr();
    auto read = co_await std::move(reading);
    if (!read.Err) {
      logger_.Debug("sysobjectid found", "oid", read.SysObjectID, "descr", read.SysDescr);
      oid = std::move(read.SysObjectID);
      descr = std::move(read.SysDescr);
      co_return Error();
    }
    logger_.Warn("sysobjectid probe failed", "error", read.Err, "attempt", attempt);
    // A read that the stop cut short says nothing of the device.
    if (!ctx.Err()) WarnFailure(read.Err);
    auto waiting = runtime::RealClock().Sleep(ctx, kSysObjectIDRetry);
    Error ended = co_await std::move(waiting);
    if (ended) {
      co_return errors::Errorf("getSysObjectIDAndDescr for {}: context cancelled", config_->Name);
    }
  }
}

Task<Error> Device::SelectProfilesSourcesAndReports(std::string oid, std::string descr,
                                                    std::string run) {
  auto selection = profiles_->Select(oid, descr, features_);
  // The run label says which of the two selections failed.
  if (!selection) {
    co_return errors::Wrapf(selection.error(), "{}: failed to select profiles", run);
  }
  const auto profiles = selection->ProfileList();
  for (const auto& profile : profiles) {
    logger_.Debug("selected profile", "name", profile->Metadata.Name, "run", run);
  }
  // An identified device that matched no profile runs no report. The reason lists the profiles its
  // version excluded, or says that none matched, and is kept as the last failure. An empty oid (a
  // device without SNMP) or the placeholder skips this.
  if (profiles.empty() && !oid.empty() && oid != "uninitialized") {
    std::vector<std::string> excluded = profiles_->ExcludedByVersion(oid, descr, features_);
    std::string reason =
        excluded.empty() ? fmt::format("sysObjectID {} matched no profile", oid)
                         : fmt::format("sysObjectID {}: {}", oid, fmt::join(excluded, "; "));
    logger_.Warn(fmt::format("device {}: {}; it runs no report", config_->Name, reason), "oid",
                 oid);
    std::lock_guard lock(mutex_);
    last_failure_ = std::move(reason);
  }
  // A failing SNMP object stops the selection before Init, so the caller reports it through
  // SelectionFailed.
  if (Error err = CreateObjectsAndSubscriptions(*selection)) {
    co_return errors::Wrap(err, "createObjectsAndSubscriptions failed");
  }
  // A copy taken under the lock, so an override stored meanwhile by ApplyReportUpdates cannot
  // change the one Init reads, and the copy outlives the Init call.
  const config::Override overrides = OverrideSnapshot();
  // The override's names can be checked only against the selected reports.
  if (!profiles.empty() && oid != "uninitialized") {
    {
      std::lock_guard lock(mutex_);
      // selected_ is set only for an identified device with profiles; until then WarnOverrideNames
      // returns at once.
      selected_ = selection->Reports();
    }
    WarnOverrideNames(overrides);
  }
  // A report that cannot start is control's to log, and the selection stands
  // for the others; waiters for the assignment learn of it from control.
  auto init = control_->Init(overrides, selection->Reports(), sources_);
  co_await std::move(init);
  co_return Error();
}

Error Device::CreateObjectsAndSubscriptions(const config::Profiles& selection) {
  for (const auto& source : selection.Sources()) {
    // Sources with an object are SNMP and those with a path are gNMI; a source with neither is
    // skipped.
    if (!source->OID.empty()) {
      auto object = sources_->GetSnmpObject(source->OID, logger_);
      if (!object) return errors::Wrapf(object.error(), "GetSnmpObject failed for oid {}", source->OID);
    } else if (!source->Path.empty()) {
      // Only the reports that read the source fail for it: they do not start.
      Error err = sources_->StartGnmiSubscription(device_context_, *source, config_->Name);
      if (err) {
        logger_.Warn("gNMI subscription failed; the reports that read its source do not start",
                     "error", err, "source", source->Name, "path", source->Path);
      }
    }
  }
  return {};
}

void Device::SetSysObjectID(std::string oid) {
  // The device has answered, so the stored failure reason no longer holds.
  inspector_->NoteSysObjectID(std::move(oid));
  std::lock_guard lock(mutex_);
  last_failure_.clear();
}

Changes Device::Diff(std::shared_ptr<const config::Device> newer) const {
  // Diff reads config_ under the lock that ApplyReportUpdates takes to replace its override.
  std::lock_guard lock(mutex_);
  return device::Diff(*config_, std::move(newer), logger_);
}

config::Override Device::OverrideSnapshot() const {
  std::lock_guard lock(mutex_);
  return config_->Override;
}

void Device::WarnOverrideNames(const config::Override& overrides) const {
  std::optional<std::vector<std::shared_ptr<const config::Report>>> selected;
  {
    std::lock_guard lock(mutex_);
    selected = selected_;
  }
  if (!selected) return;
  // Polling finds a field's source among every sources document, named by
  // the profiles or not.
  const SourceOf source_of = [this](const std::string& oid) { return sources_->Source(oid); };
  for (const std::string& warning : UnknownOverrideNames(overrides, *selected, source_of)) {
    logger_.Warn(fmt::format("device {}: {}", config_->Name, warning));
  }
}

// The changed overrides are checked first. Updates are then folded into one pending entry per
// report name and applied in name order, and finally the new override is stored. For example,
// "update if" with change A followed by "disable if" becomes one Update of if with A and Disabled.
// "disable" then "enable" becomes a plain Start. A name with neither a change nor a state does
// nothing.
Task<void> Device::ApplyReportUpdates(Changes changes) {
  logger_.Info("applying device changes", "count", changes.ReportUpdates.size(), "changes",
               ChangeLogText(changes.OtherChanges));
  if (changes.Config) {
    // Every changed report override, checked as at start whatever it
    // changes: a filter added later narrows a table paired by position just
    // the same, and an override that only disables names its report too.
    config::Override changed;
    // Places are copied so each warning can name where its override is written.
    changed.Places = changes.Config->Override.Places;
    for (const auto& update : changes.ReportUpdates) {
      auto custom = changes.Config->Override.Reports.find(update.Name);
      if (custom != changes.Config->Override.Reports.end()) changed.Reports.insert(*custom);
    }
    WarnOverrideNames(changed);
  }
  // An override of a report the device does not run has been warned of with
  // its place above; one taken out again leaves nothing to undo.
  auto failed = [&](std::string_view what, const std::string& name, const Error& err) {
    // A report the device does not run is not a failure: it is logged at Info.
    if (errors::Is(err, ErrUnknownReport)) {
      logger_.Info(fmt::format("the device runs no report {}: nothing to {}", name, what),
                   "report", name);
    } else if (err) {
      logger_.Warn(fmt::format("report {} failed", what), "error", err);
    }
  };
  struct Pending {
    std::optional<config::Change> change;
    DesiredReportState state = DesiredReportState::Current;
  };
  std::map<std::string, Pending> pending;
  for (const auto& update : changes.ReportUpdates) {
    auto found = pending.find(update.Name);
    const bool known = found != pending.end();
    Pending next = known ? found->second : Pending{};
    if (update.Action == "enable") {
      next.state = DesiredReportState::Enabled;
    } else if (update.Action == "disable") {
      next.state = DesiredReportState::Disabled;
    } else if (update.Action == "update") {
      // When several updates name one report, the first change is kept.
      if (known && found->second.change) {
        logger_.Info("eliminated duplicate report update", "report", update.Name);
      } else {
        // A change taken out of the override is a change too: to none, which
        // clears what it set (a filter among them).
        next.change = update.Change.value_or(config::Change{});
      }
    } else {
      logger_.Error("applying device changes", errors::Errorf("unknown action: {}", update.Action));
      continue;
    }
    // Enable and disable overwrite the state, so the last of them wins, while the change already
    // folded in is kept.
    pending[update.Name] = std::move(next);
  }
  for (auto& [name, update] : pending) {
    if (update.change) {
      auto updating = Update(name, update.change, update.state);
      failed("update", name, co_await std::move(updating));
    } else if (update.state == DesiredReportState::Disabled) {
      auto disabling = Disable(name);
      failed("disable", name, co_await std::move(disabling));
    } else if (update.state == DesiredReportState::Enabled) {
      auto enabling = Enable(name);
      failed("enable", name, co_await std::move(enabling));
    }
  }
  if (changes.Config) {
    // The override is stored only after every update has been applied, and the inspector sees it
    // under the same lock.
    std::lock_guard lock(mutex_);
    config_->Override = changes.Config->Override;
    inspector_->NoteOverride(config_->Override);
  }
}

Task<Error> Device::Update(std::string report, std::optional<config::Change> change,
                           DesiredReportState state) {
  logger_.Info("reconfiguring report", "report", report, "report_state",
               DesiredReportStateText(state));
  auto updating = control_->Update(std::move(report), std::move(change), state);
  auto result = co_await std::move(updating);
  co_return result;
}

Task<Error> Device::Enable(std::string report) {
  logger_.Info("enabling report", "report", report);
  auto starting = control_->Start(std::move(report));
  auto result = co_await std::move(starting);
  co_return result;
}

Task<Error> Device::Disable(std::string report) {
  logger_.Info("disabling report", "report", report);
  auto stopping = control_->Stop(std::move(report));
  auto result = co_await std::move(stopping);
  co_return result;
}

Task<Triggered> Device::TriggerAllReports(Context ctx) {
  auto trigger = control_->TriggerAllReports(std::move(ctx));
  Triggered runs = co_await std::move(trigger);
  co_return runs;
}

std::string Device::LastFailure() const {
  std::lock_guard lock(mutex_);
  return last_failure_;
}

Task<Error> Device::WaitForProfileAssignment(Context ctx) {
  // waitCtx ends with the caller's context, with a failed selection, or with the device stopping.
  // When the wait fails while the caller's context is still live, the more telling cause is
  // returned: the selection's error first, else the device context's error. For example, a
  // selection failing with E before any Init returns E, not the plain cancellation.
  auto [waitCtx, cancel] = runtime::WithCancel(ctx);
  auto onFailure = selection_failed_.OnDone(cancel);
  auto onStop = device_context_.OnDone(cancel);
  auto waiting = control_->WaitForInit(waitCtx);
  Error err = co_await std::move(waiting);
  if (err && !ctx.Err()) {
    if (Error failed = runtime::Cause(selection_failed_)) co_return failed;
    if (Error stopped = device_context_.Err()) co_return stopped;
  }
  co_return err;
}

bool Device::HasSameConfig(const config::Device& other) const {
  // Compared under the lock because ApplyReportUpdates replaces config_'s override.
  std::lock_guard lock(mutex_);
  return *config_ == other;
}

}  // namespace zendor::device
