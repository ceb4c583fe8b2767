/*
 * Runs and steers a device's reports through a table keyed by report name. Each row holds that
 * name's configs, its running reporters, a pending change, and a wait group that its reporter
 * tasks join. Init fills the table from the reports and the override, then starts every enabled
 * report; later calls act on the table under an async lock and log each lock and unlock. A
 * report's effective config is its config with the stored change laid over it. Starting registers
 * the config's objects with the tracker and launches a reporter task; stopping withdraws them and
 * stops the reporters. WaitForInit lets callers wait for the first Init to end.
 */
#include "device/control.h"

#include <algorithm>
#include <mutex>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "device/reporter.h"
#include "device/sources.h"
#include "export/exporter.h"
#include "lib/kit/gotext/duration.h"
#include "lib/kit/runtime/task.h"
#include "lib/kit/runtime/task_registry.h"
#include "metrics/global_reporting_metrics.h"
#include "report/report.h"

namespace zendor::device {

namespace runtime = kit::runtime;
using kit::errors::Error;
using kit::errors::Errorf;
using runtime::Context;
using runtime::Task;
using runtime::WaitGroup;
using ReportPtr = std::shared_ptr<const config::Report>;

// One report name's row of the table. Its sets are read without the
// control's lock (trigger, intervals), so they have a lock of their own.
struct Control::ReportState {
  // Guards active, config and change; wg is set once at construction and not reassigned.
  mutable std::mutex mu;
  std::vector<std::shared_ptr<Reporter>> active;
  std::vector<ReportPtr> config;
  config::Change change;
  // Every reporter task started under this name joins this group across stops and restarts, so
  // Suspend can wait on all of them at once.
  std::shared_ptr<WaitGroup> wg = std::make_shared<WaitGroup>();

  // The getters return copies, so callers iterate without holding mu.
  std::vector<std::shared_ptr<Reporter>> Active() const {
    std::lock_guard lock(mu);
    return active;
  }
  std::vector<ReportPtr> Configs() const {
    std::lock_guard lock(mu);
    return config;
  }
  config::Change Change() const {
    std::lock_guard lock(mu);
    return change;
  }
  void SetChange(config::Change c) {
    std::lock_guard lock(mu);
    change = std::move(c);
  }
  // Configs are compared by pointer, so the same object is kept once, while two distinct configs
  // of one name both stay.
  void AddConfig(ReportPtr report) {
    std::lock_guard lock(mu);
    if (std::find(config.begin(), config.end(), report) == config.end()) {
      config.push_back(std::move(report));
    }
  }
  void ClearConfigs() {
    std::lock_guard lock(mu);
    config.clear();
  }
  void AddActive(std::shared_ptr<Reporter> reporter) {
    std::lock_guard lock(mu);
    active.push_back(std::move(reporter));
  }
  void ClearActive() {
    std::lock_guard lock(mu);
    active.clear();
  }
};

namespace {

// Joins the report names with ", ", and an empty list gives an empty string.
std::string Names(const std::vector<ReportPtr>& reports) {
  std::vector<std::string> names;
  for (const auto& report : reports) names.push_back(report->Name);
  return fmt::format("{}", fmt::join(names, ", "));
}

// Period is written as its raw tick count, Delay through its own formatter.
std::string IntervalText(const config::Interval& interval) {
  return fmt::format("config.Interval{{Period:{}, Delay:{}}}", interval.Period.count(),
                     interval.Delay);
}

// The change field by field, for the trigger's log line.
std::string ChangeText(const config::Change& change) {
  // An absent interval prints as nil.
  std::string intervals = "nil";
  if (change.Interval) {
    intervals = fmt::format(
        "&config.Intervals{{Snmp:{}, Gnmi:{}, Metadata:{}}}", IntervalText(change.Interval->Snmp),
        IntervalText(change.Interval->Gnmi), IntervalText(change.Interval->Metadata));
  }
  std::vector<std::string> metrics;
  for (const auto& [name, metric] : change.Metrics) {
    // Enabled prints as its underlying integer value.
    metrics.push_back(fmt::format("{}:{}", name, static_cast<int>(metric.Enabled)));
  }
  return fmt::format(
      "config.Change{{Interval:{}, Metrics:map[{}], InterfaceFilter:{}, PollingInterval:{}}}",
      intervals, fmt::join(metrics, " "), change.InterfaceFilter, change.PollingInterval);
}

// Runs as a task of its own so that Suspend can bound the wait with a timeout. done fires only
// after every task of the group has ended, and if Suspend gives up first, this task keeps waiting
// and fires later.
Task<void> WaitThenFire(std::shared_ptr<WaitGroup> wg, runtime::Signal done, logger::Logger log,
                        std::string name) {
  log.Info("waiting for report tasks to end", "report", name);
  auto wait = wg->Wait();
  co_await std::move(wait);
  done.Fire();
  log.Info("report tasks ended", "report", name);
}

// Gathers the runs of all trigger tasks, and mutex serializes their concurrent Add calls.
struct TriggeredTogether {
  std::mutex mutex;
  Triggered all;
};

// Done is called only after the run is added, so a reader that waits on wg sees every run.
Task<void> TriggerOne(std::shared_ptr<Reporter> reporter, Context ctx,
                      std::shared_ptr<WaitGroup> wg, std::shared_ptr<TriggeredTogether> runs) {
  auto run = reporter->RunNow(std::move(ctx));
  const Triggered one = co_await std::move(run);
  {
    std::lock_guard lock(runs->mutex);
    runs->all.Add(one);
  }
  wg->Done();
}

}  // namespace

// The options are checked in order, and the first missing one is the error returned.
kit::errors::Result<std::unique_ptr<Control>> NewControl(ControlOptions o) {
  if (!o.Device) return tl::unexpected(kit::errors::New("missing device"));
  if (o.Exporter == nullptr) return tl::unexpected(kit::errors::New("missing exporter"));
  if (o.Manager == nullptr) return tl::unexpected(kit::errors::New("missing manager"));
  if (!o.Logger) return tl::unexpected(kit::errors::New("missing logger"));
  if (!o.Context) return tl::unexpected(kit::errors::New("missing context"));
  if (o.Factory == nullptr) return tl::unexpected(kit::errors::New("missing factory"));
  // One handle on the process-wide series for every reporter of the device.
  auto reporting = metrics::NewGlobalReportMetrics(*o.Manager);
  if (!reporting) return tl::unexpected(reporting.error());
  return std::make_unique<Control>(std::move(o), std::move(*reporting));
}

// Dereferences Device, Context and Logger without checking them, so it relies on NewControl having
// checked them.
Control::Control(ControlOptions o, std::shared_ptr<metrics::ReportingMetricsUpdates> reporting)
    : engine_(o.Engine),
      tracker_(o.Tracker),
      device_(std::move(*o.Device)),
      context_(std::move(*o.Context)),
      exporter_(o.Exporter),
      reporting_(std::move(reporting)),
      factory_(o.Factory),
      logger_(std::move(*o.Logger)),
      only_these_reports_(std::move(o.ListedReports)),
      disable_polling_(o.DisablePolling),
      sources_(o.Sources),
      clock_(o.Clock) {}

Control::~Control() = default;

// Waits under a background context, not a caller's, and logs both the start and the end of the
// wait so that lock contention shows in the log.
Task<runtime::AsyncMutex::Guard> Control::Lock(std::string_view operation) {
  logger_.Info(fmt::format("control {} start lock", operation));
  auto locking = mutex_.Lock(runtime::Background());
  auto guard = co_await std::move(locking);
  logger_.Info(fmt::format("control {} got lock", operation));
  co_return guard;
}

void Control::LogUnlocked(std::string_view operation) const {
  logger_.Info(fmt::format("control {} got unlock", operation));
}

// fn runs synchronously with the lock held, and the guard is released before the unlock is logged.
Task<void> Control::UnderLock(std::string_view operation, std::function<void()> fn) {
  auto locking = Lock(operation);
  auto guard = co_await std::move(locking);
  fn();
  guard.Unlock();
  LogUnlocked(operation);
}

// With no list every name counts as listed; with a list, only the names in it do.
bool Control::NotListed(const std::string& name) const {
  return only_these_reports_ && !only_these_reports_->contains(name);
}

std::shared_ptr<Control::ReportState> Control::FindReportState(const std::string& name) const {
  std::lock_guard lock(state_mutex_);
  auto it = state_.find(name);
  return it == state_.end() ? nullptr : it->second;
}

// Creates an empty row on first use, and later calls return that same row; no method here removes
// a row.
std::shared_ptr<Control::ReportState> Control::ReportStateFor(const std::string& name) {
  std::lock_guard lock(state_mutex_);
  auto& entry = state_[name];
  if (!entry) entry = std::make_shared<ReportState>();
  return entry;
}

// Returns a copy of the map, so callers walk the rows without holding state_mutex_ while they take
// each row's own lock.
std::map<std::string, std::shared_ptr<Control::ReportState>> Control::ReportStates() const {
  std::lock_guard lock(state_mutex_);
  return state_;
}

// An empty change counts as none, so EffectiveConfig then hands back the config itself.
std::optional<config::Change> Control::ChangeOf(const std::string& name) const {
  auto entry = FindReportState(name);
  if (!entry) return std::nullopt;
  auto change = entry->Change();
  if (change.IsEmpty()) return std::nullopt;
  return change;
}

// Never edits the original; a clone carries the change. Example: a gNMI report with change
// intervals Snmp 60s and Gnmi 10s gets period 10s plus the change's metadata interval. A metric
// list replaces the disabled set with only the metrics marked False. An empty interface filter
// keeps the report's own filter.
ReportPtr Control::EffectiveConfig(const ReportPtr& report) const {
  auto change = ChangeOf(report->Name);
  if (!change) return report;
  auto clone = std::make_shared<config::Report>(report->Clone());
  if (change->Interval) {
    clone->Interval = IntervalForProtocol(*clone, *change->Interval);
    clone->MetadataInterval = change->Interval->Metadata;
  }
  if (!change->Metrics.empty()) {
    auto disabled = std::make_shared<config::MetricNameSet>();
    for (const auto& [name, metric] : change->Metrics) {
      if (metric.Enabled == config::Enabled::False) disabled->Add(name);
    }
    clone->DisabledMetrics = std::move(disabled);
  }
  if (!change->InterfaceFilter.empty()) clone->FilteredMetrics = change->InterfaceFilter;
  return clone;
}

// A report counts as gNMI once any one of its sources is a gNMI source, and it counts as SNMP when
// there is no sources view.
bool Control::IsReportGnmi(const config::Report& report) const {
  if (sources_ == nullptr) return false;
  return std::any_of(report.Sources.begin(), report.Sources.end(), [&](const std::string& name) {
    return sources_->GnmiSource(name).has_value();
  });
}

config::Interval Control::IntervalForProtocol(const config::Report& report,
                                              const config::Intervals& intervals) const {
  return IsReportGnmi(report) ? intervals.Gnmi : intervals.Snmp;
}

Error Control::StartReporter(const ReportPtr& report, const std::shared_ptr<WaitGroup>& wg) {
  auto log = logger_.Context({"report", report->Name, "origin", report->Origin});
  log.Info("control.start called");
  if (NotListed(report->Name)) {
    log.Info("control.start skipped, not in onlyTheseReports");
    return {};
  }
  auto effective = EffectiveConfig(report);
  // A zero period would tighten the report's sources to zero before the
  // report's own construction refused it.
  if (!effective->Interval.Valid()) return Errorf("report {}: invalid interval", report->Name);
  // Objects are registered before the report is built, so from here on every failure path
  // withdraws them again.
  auto objects = tracker_->Add(context_, effective, *this);
  if (!objects) return objects.error();
  // A report that never runs must not keep its objects polled.
  auto withdraw = [&](Error err) {
    tracker_->Del({effective});
    return err;
  };
  // The bridge may be gone; the state then carries a null bridge and the reporter keeps nothing
  // alive.
  std::shared_ptr<script::Bridge> bridge = bridge_.lock();
  report::State state{device_, bridge.get(), *objects};
  auto runnable = report::New(*effective, *engine_, *objects, log, *factory_);
  if (!runnable) return withdraw(runnable.error());
  auto reporter = std::make_shared<Reporter>(
      std::move(*runnable), std::move(state), exporter_->Input(), effective, log,
      Reporter::Metrics{reporting_}, disable_polling_, *clock_);
  if (bridge) reporter->KeepAlive(bridge);
  // The row exists only for names Init has seen, and because this check follows construction, the
  // objects are withdrawn here too.
  auto entry = FindReportState(report->Name);
  if (!entry) return withdraw(Errorf("tried to start {}: {}", ErrUnknownReport, report->Name));
  entry->AddActive(reporter);
  // The task joins the row's wait group, which Suspend waits on.
  reporter->StartTask(context_, "control.Start", wg);
  return {};
}

// Starts the configs in order and stops at the first failure, and reporters started before that
// failure stay active.
Error Control::StartReporters(const ReportState& entry) {
  for (const auto& report : entry.Configs()) {
    if (Error err = StartReporter(report, entry.wg)) return err;
  }
  return {};
}

// err is set inside the lock, and its value is returned only once the lock has been released.
Task<Error> Control::Init(const config::Override& overrides, std::vector<ReportPtr> reports,
                          std::weak_ptr<script::Bridge> bridge) {
  Error err;
  auto locked = UnderLock("init", [&] { err = InitLocked(overrides, reports, bridge); });
  co_await std::move(locked);
  co_return err;
}

Error Control::InitLocked(const config::Override& overrides, const std::vector<ReportPtr>& reports,
                          std::weak_ptr<script::Bridge> bridge) {
  // The bridge is held weakly, and each later start locks it anew.
  bridge_ = std::move(bridge);
  std::set<std::string> seen;
  std::map<std::string, bool> enabled;
  for (const auto& report : reports) {
    if (NotListed(report->Name)) continue;
    auto entry = ReportStateFor(report->Name);
    // The first time a name appears in this call, its old configs are dropped, so a repeated Init
    // replaces them; later configs of the same name accumulate.
    if (seen.insert(report->Name).second) entry->ClearConfigs();
    // A report is enabled unless its override sets Enable to false, and an override change
    // replaces the stored one.
    enabled[report->Name] = true;
    auto custom = overrides.Reports.find(report->Name);
    if (custom != overrides.Reports.end()) {
      if (custom->second.Enable && !*custom->second.Enable) enabled[report->Name] = false;
      if (custom->second.Change) entry->SetChange(*custom->second.Change);
    }
    entry->AddConfig(report);
  }
  std::vector<Error> failures;
  for (const auto& report : reports) {
    // A second pass, so every row holds all its configs before anything starts; a disabled report
    // keeps its configs and change for a later Start or Update.
    if (NotListed(report->Name) || !enabled[report->Name]) continue;
    // One report that cannot start leaves the others running.
    if (Error failed = StartReporter(report, FindReportState(report->Name)->wg)) {
      logger_.Error("report could not start", failed, "report", report->Name, "place",
                    report->WrittenAt());
      failures.push_back(kit::errors::Wrapf(failed, "report {} at {} could not start",
                                            report->Name, report->WrittenAt()));
    }
  }
  Error err = kit::errors::Join(failures);
  // Waiters learn the outcome of the first Init, failed or not, so that
  // nothing waits for a device that will never be ready.
  if (!init_ended_) {
    init_ended_ = true;
    init_err_ = err;
    init_done_.Fire();
  }
  return err;
}

// Returns the context's error if ctx ends before the first Init, and otherwise the first Init's
// joined error.
Task<Error> Control::WaitForInit(Context ctx) {
  auto wait = init_done_.Wait(ctx);
  bool done = co_await std::move(wait);
  if (!done) co_return ctx.Err();
  co_return init_err_;
}

// The listing check comes before the lock, so an unlisted name returns without waiting.
Task<Error> Control::Start(std::string name) {
  if (NotListed(name)) {
    logger_.Info("control start skipped, not in onlyTheseReports", "name", name);
    co_return Error();
  }
  Error err;
  auto locked = UnderLock("start", [&] {
    auto entry = FindReportState(name);
    if (!entry) {
      err = Errorf("tried to start {}: {}", ErrUnknownReport, name);
    } else if (!entry->Active().empty()) {
      err = Errorf("tried to start already-active report: {}", name);
    } else {
      err = StartReporters(*entry);
    }
  });
  co_await std::move(locked);
  co_return err;
}

// Runs with the control lock held, called from Stop, RestartLocked and UpdateLocked.
Error Control::StopLocked(const std::string& name) {
  if (NotListed(name)) {
    logger_.Info("control StopLocked skipped, not in onlyTheseReports", "name", name);
    return {};
  }
  auto entry = FindReportState(name);
  if (!entry) return Errorf("tried to stop {}: {}", ErrUnknownReport, name);
  auto active = entry->Active();
  if (active.empty()) return Errorf("tried to stop already-stopped report: {}", name);
  std::vector<ReportPtr> configs;
  // Tracker entries are withdrawn before the reporters stop, using each reporter's effective
  // config, the same one StartReporter registered.
  for (const auto& reporter : active) configs.push_back(reporter->Config());
  tracker_->Del(configs);
  for (const auto& reporter : active) {
    logger_.Info("stopping report", "origin", reporter->Config()->Origin, "report", name);
    reporter->Stop();
  }
  // Configs and the change stay in place, so a later Start or restart runs the same reports.
  entry->ClearActive();
  return {};
}

Task<Error> Control::Stop(std::string name) {
  if (NotListed(name)) {
    logger_.Info("control stop skipped, not in onlyTheseReports", "report", name);
    co_return Error();
  }
  Error err;
  auto locked = UnderLock("stop", [&] { err = StopLocked(name); });
  co_await std::move(locked);
  co_return err;
}

// Names come in the map's key order.
Task<std::vector<std::string>> Control::ActiveReportNames() {
  std::vector<std::string> names;
  auto locked = UnderLock("getActiveReportNames", [&] {
    for (const auto& [name, entry] : ReportStates()) {
      if (!entry->Active().empty()) names.push_back(name);
    }
  });
  co_await std::move(locked);
  co_return names;
}

// Each name is stopped under a lock of its own, so starts may slip in between stops, and the first
// error ends the loop and leaves the remaining reports running.
Task<Error> Control::StopAllReports() {
  auto listing = ActiveReportNames();
  auto names = co_await std::move(listing);
  for (auto& name : names) {
    auto stop = Stop(name);
    Error err = co_await std::move(stop);
    if (err) co_return err;
  }
  co_return Error();
}

// Refuses a row with no configs, where Start would quietly start nothing.
Error Control::RestartLocked(const std::string& name) {
  if (NotListed(name)) {
    logger_.Info("control restart skipped, not in onlyTheseReports", "report", name);
    return {};
  }
  auto entry = FindReportState(name);
  if (!entry || entry->Configs().empty()) {
    return Errorf("tried to restart {}: {}", ErrUnknownReport, name);
  }
  if (!entry->Active().empty()) {
    if (Error err = StopLocked(name)) return err;
  }
  return StartReporters(*entry);
}

Task<Error> Control::Update(std::string name, std::optional<config::Change> change,
                            DesiredReportState desired) {
  Error err;
  auto locked = UnderLock("update", [&] { err = UpdateLocked(name, change, desired); });
  co_await std::move(locked);
  co_return err;
}

// Stores the change before any restart so the start sees it, and an absent change clears the
// stored one. Enabled restarts always, even an inactive report; Disabled stops an active one and
// keeps the change for later; Current restarts only a running report.
Error Control::UpdateLocked(const std::string& name, const std::optional<config::Change>& change,
                            DesiredReportState desired) {
  auto entry = FindReportState(name);
  if (!entry) return Errorf("tried to update {}: {}", ErrUnknownReport, name);
  entry->SetChange(change.value_or(config::Change{}));
  bool active = !entry->Active().empty();
  switch (desired) {
    case DesiredReportState::Enabled:
      logger_.Info(active ? "restarting running report" : "starting inactive or disabled report",
                   "name", name);
      return RestartLocked(name);
    case DesiredReportState::Disabled:
      if (!active) return {};
      logger_.Info("disabling report (changes applied at restart)", "name", name);
      return StopLocked(name);
    case DesiredReportState::Current:
      if (!active) {
        logger_.Info("disabled report left disabled", "name", name);
        return {};
      }
      logger_.Info("restarted currently-running report", "name", name);
      return RestartLocked(name);
  }
  // Reached only for a value outside the enum.
  return {};
}

// Holds the lock across every row's wait, so no start or stop runs meanwhile. Each row's wait is
// bounded by wait on its own, so the total can reach wait times the row count. Every timeout is
// logged, but only the last is returned.
Task<Error> Control::Suspend(std::chrono::nanoseconds wait) {
  auto locking = Lock("suspend");
  auto guard = co_await std::move(locking);
  Error last;
  for (const auto& [name, entry] : ReportStates()) {
    for (const auto& reporter : entry->Active()) reporter->Suspend();
    runtime::Signal done;
    // The wait group has no timeout of its own, so the wait runs in a task, and the signal lets
    // the wait below give up when time runs out.
    runtime::StartLabeledTask(context_,
                              {{"role", "report-suspend-wait"},
                               {"origin", "control.Suspend"},
                               {"device", device_.Name},
                               {"report", name}},
                              [wg = entry->wg, done, log = logger_, name = name](Context) {
                                return WaitThenFire(wg, done, log, name);
                              });
    auto began = clock_->Now();
    auto [timeout, cancel] = runtime::WithTimeout(runtime::Background(), *clock_, wait);
    auto waiting = done.Wait(timeout);
    bool ended = co_await std::move(waiting);
    // Releases the timeout context whether or not it fired.
    cancel();
    auto waited = std::chrono::duration_cast<std::chrono::nanoseconds>(clock_->Now() - began);
    if (ended) {
      logger_.Dur("duration_us", waited).Info("control suspend done with wg wait", "report", name);
      continue;
    }
    auto text = kit::gotext::FormatDuration(waited);
    last = Errorf("control suspend done with wg due to timeout (waited {}) for report: {}", text,
                  name);
    logger_.Error("report failed to suspend", last, "report", name, "duration", text);
  }
  guard.Unlock();
  LogUnlocked("suspend");
  co_return last;
}

// Resumed reporters rejoin their row's wait group.
Task<void> Control::Resume() {
  auto locked = UnderLock("resume", [&] {
    for (const auto& [name, entry] : ReportStates()) {
      for (const auto& reporter : entry->Active()) reporter->Resume(context_, entry->wg);
    }
  });
  co_await std::move(locked);
}

// Takes no control lock; each row is read under its own lock, so one line may mix states from a
// concurrent change.
std::vector<std::string> Control::StateLines() const {
  std::vector<std::string> lines;
  for (const auto& [name, entry] : ReportStates()) {
    std::vector<ReportPtr> active_configs;
    for (const auto& reporter : entry->Active()) active_configs.push_back(reporter->Config());
    lines.push_back(fmt::format("name {} reportstate active: {}\nconfig: {}\nchange: {}", name,
                                Names(active_configs), Names(entry->Configs()),
                                ChangeText(entry->Change())));
  }
  return lines;
}

// Takes no control lock, so a reporter stopped meanwhile may still be triggered. Add comes before
// each task starts, so the wait cannot end early, and with no active reporter the result is an
// empty Triggered at once.
Task<Triggered> Control::TriggerAllReports(Context ctx) {
  logger_.Info("triggering all reports", "state", StateLines());
  auto wg = std::make_shared<WaitGroup>();
  auto runs = std::make_shared<TriggeredTogether>();
  for (const auto& [name, entry] : ReportStates()) {
    for (const auto& reporter : entry->Active()) {
      wg->Add(1);
      runtime::StartLabeledTask(ctx,
                                {{"role", "report-trigger"},
                                 {"origin", "control.TriggerAllReports"},
                                 {"device", device_.Name},
                                 {"report", name}},
                                [reporter, wg, runs](Context task_ctx) {
                                  return TriggerOne(reporter, std::move(task_ctx), wg, runs);
                                });
    }
  }
  auto wait = wg->Wait();
  co_await std::move(wait);
  // Every task has already called Done, so this lock only pairs with theirs for the read.
  std::lock_guard lock(runs->mutex);
  co_return runs->all;
}

// A stopped report shows its configs with the stored change, if any, while a running one shows its
// reporters' own view, with metrics only when asked.
Task<nlohmann::ordered_json> Control::Inspect(bool fetchMetrics) {
  auto list = nlohmann::ordered_json::array();
  auto locked = UnderLock("inspect", [&] {
    for (const auto& [name, entry] : ReportStates()) {
      auto active = entry->Active();
      if (active.empty()) {
        auto change = entry->Change();
        for (const auto& report : entry->Configs()) {
          list.push_back(report->Inspect(change.IsEmpty() ? nullptr : &change));
        }
        continue;
      }
      for (const auto& reporter : active) list.push_back(reporter->Inspect(fetchMetrics));
    }
  });
  co_await std::move(locked);
  co_return list;
}

// Gives one period per active reporter: from the stored change when it has intervals, chosen per
// config as gNMI or SNMP, and otherwise the config's own period. An unknown or inactive report
// gives an empty list.
std::vector<std::chrono::nanoseconds> Control::IntervalsForReport(const std::string& name) const {
  std::vector<std::chrono::nanoseconds> periods;
  auto entry = FindReportState(name);
  if (!entry) return periods;
  auto change = entry->Change();
  for (const auto& reporter : entry->Active()) {
    const auto& report = *reporter->Config();
    periods.push_back(change.Interval ? IntervalForProtocol(report, *change.Interval).Period
                                      : report.Interval.Period);
  }
  return periods;
}

}  // namespace zendor::device
