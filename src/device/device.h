#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/device.h"
#include "config/report.h"
#include "config/source.h"
#include "device/control.h"
#include "device/device_like.h"
#include "device/diff.h"
#include "device/inspector.h"
#include "device/reachability.h"
#include "device/remote_operations.h"
#include "feature/set.h"
#include "lib/kit/errors/error.h"
#include "lib/kit/runtime/context.h"
#include "lib/kit/runtime/task_fwd.h"
#include "logger/logger.h"
#include "metrics/global_reporting_metrics.h"
#include "metrics/probe_metrics.h"

namespace zendor::config {
class Profiles;
}

namespace zendor::device {

class Monitor;
class Sources;
class Tracker;

// The metric sets a device updates: the process-wide reporting set, and one
// probe set per probe feature, by kind ("snmp", "ping").
struct Health {
  std::vector<std::shared_ptr<metrics::ReportingMetricsUpdates>> reporting_metrics;
  std::map<std::string, std::shared_ptr<metrics::ProbeMetricsUpdates>, std::less<>> probe_metrics;
};

// What a device is built from; nothing is checked.
struct DeviceOptions {
  std::shared_ptr<config::Device> config;
  feature::Set features;
  std::shared_ptr<device::Sources> sources;
  // Control and every reporter read it; the device keeps it as long as them.
  std::shared_ptr<device::Tracker> tracker;
  std::shared_ptr<device::Control> control;
  kit::runtime::Context device_context;
  kit::runtime::CancelFunc device_cancel;
  std::shared_ptr<RemoteOperations> remote;
  std::shared_ptr<device::Inspector> inspector;
  std::shared_ptr<device::Monitor> monitor;
  // Shared with the report facts of control.
  std::shared_ptr<Reachability> reachability;
  // The process-wide catalogue; it must outlive the device.
  const config::Profiles* profiles = nullptr;
  logger::Logger logger;
  Health health_metrics;
};

// One monitored device while it is registered: it owns the device context
// and every task that runs for the device, chooses its profiles, sources and
// reports, takes the monitor's verdicts, applies report changes, and holds
// its remote operations and its inspector; its sources are the report
// scripts' bridge to it.
// Made by Factory::New; started once, stopped once, never restarted.
//
// Tasks that the device starts itself hold it, so the owner keeps it until
// the task registry lists none of its tasks after Stop.
class Device final : public DeviceLike, public std::enable_shared_from_this<Device> {
 public:
  explicit Device(DeviceOptions options);
  ~Device() override;
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // Starts the monitor and the source selection under the device context and
  // returns at once.
  void Start();
  // Takes the device out of the probe gauges and ends the device context;
  // every task of the device ends on its own.
  void Stop();

  // The monitor's verdicts for a probe kind. Suspend waits up to 10 s per
  // suspendable report for its tasks to end.
  void Suspend(std::string_view kind) override;
  void Resume(std::string_view kind) override;

  bool HasFeature(const feature::Feature& feature) const override;
  bool IsEnabled(std::string_view kind) const override;
  kit::errors::Result<std::shared_ptr<metrics::ProbeMetricsUpdates>> GetHealthMetrics(
      std::string_view kind) const override;
  std::string GetName() const override;
  // Reachable over SNMP by the latest verdict.
  bool IsReady() const;

  // Report control. The registry serialises these for one device.
  Changes Diff(std::shared_ptr<const config::Device> newer) const;
  // Applies the report updates of changes, then takes over its override.
  kit::runtime::Task<void> ApplyReportUpdates(Changes changes);
  kit::runtime::Task<kit::errors::Error> Update(std::string report,
                                                std::optional<config::Change> change,
                                                DesiredReportState state);
  kit::runtime::Task<kit::errors::Error> Enable(std::string report);
  kit::runtime::Task<kit::errors::Error> Disable(std::string report);
  // Runs every active report once; returns when all have finished, with the
  // records they handed to the exporter and the reports not run with why.
  kit::runtime::Task<Triggered> TriggerAllReports(kit::runtime::Context ctx);
  // Why the device may give no record: the cause of the latest warning that
  // it cannot be read or that no profile matched it; empty when none holds.
  std::string LastFailure() const;
  // Returns once the first selection has initialised the reports: the
  // error that names the reports that could not start, or none; also the
  // error of a selection that failed before it reached the reports, and the device context's once the device is stopped, so that
  // no caller waits for a device that will never be ready; ctx.Err() when
  // ctx ends first.
  kit::runtime::Task<kit::errors::Error> WaitForProfileAssignment(kit::runtime::Context ctx);
  bool HasSameConfig(const config::Device& other) const;

  // SNMP walks, gNMI calls and metadata polls asked for from outside.
  RemoteOperations& Remote() const { return *remote_; }
  // The device's part of the inspect document.
  const Inspector& Inspection() const { return *inspector_; }

 private:
  kit::runtime::Task<void> SelectSourcesAndStart(kit::runtime::Context ctx);
  kit::runtime::Task<kit::errors::Error> SelectProfilesSourcesAndReports(std::string oid,
                                                                        std::string descr,
                                                                        std::string run);
  kit::errors::Error CreateObjectsAndSubscriptions(const config::Profiles& selection);
  kit::runtime::Task<kit::errors::Error> GetSysObjectIDLoop(kit::runtime::Context ctx,
                                                            std::string& oid, std::string& descr);
  void SetSysObjectID(std::string oid);
  // A copy of the override block, taken under mutex_: report updates replace
  // it while the device runs.
  config::Override OverrideSnapshot() const;
  // Warns of the names and filters of overrides that the selected reports
  // cannot take; nothing before the profiles are chosen.
  void WarnOverrideNames(const config::Override& overrides) const;
  void SelectionFailed(const kit::errors::Error& err);
  // Warns why the device cannot be read, once per cause in a row.
  void WarnFailure(const kit::errors::Error& err);
  // Suspend and Resume.
  void Verdict(std::string_view kind, bool up);
  void QueueReportVerdict(bool up);
  kit::runtime::Task<void> ApplyReportVerdicts();

  std::shared_ptr<config::Device> config_;
  feature::Set features_;
  std::shared_ptr<Sources> sources_;
  std::shared_ptr<Tracker> tracker_;
  std::shared_ptr<Control> control_;
  kit::runtime::Context device_context_;
  kit::runtime::CancelFunc device_cancel_;
  std::shared_ptr<RemoteOperations> remote_;
  std::shared_ptr<Inspector> inspector_;
  std::shared_ptr<Monitor> monitor_;
  std::shared_ptr<Reachability> reachability_;
  const config::Profiles* profiles_;
  logger::Logger logger_;
  Health health_metrics_;
  // Guards the override block of config_ (report updates replace it; its
  // readers take the lock or an OverrideSnapshot).
  mutable std::mutex mutex_;
  // The cause of the latest warning about the device, under mutex_; a
  // sysObjectID read clears it.
  std::string last_failure_;
  // The reports of the profiles chosen for the device, under mutex_; none
  // until they are chosen.
  std::optional<std::vector<std::shared_ptr<const config::Report>>> selected_;
  // Ends, with the error as its cause, when a selection fails before it
  // initialises the reports.
  kit::runtime::Context selection_failed_;
  kit::runtime::CancelCauseFunc fail_selection_;
  // Verdicts not yet applied to the reports, oldest first (true: resume).
  // Few and rare; a deque would allocate a block for every device up front.
  std::mutex verdict_mutex_;
  std::vector<bool> pending_verdicts_;
  bool applying_verdicts_ = false;  // under verdict_mutex_
};

// "enabled", "disabled", "current", else "unknown".
std::string_view DesiredReportStateText(DesiredReportState state);

}  // namespace zendor::device
