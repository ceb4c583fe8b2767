#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "config/device_override.h"
#include "config/interval.h"
#include "config/report.h"
#include "device/tracker.h"
#include "device/triggered.h"
#include "lib/kit/errors/error.h"
#include "lib/kit/runtime/async_mutex.h"
#include "lib/kit/runtime/clock.h"
#include "lib/kit/runtime/context.h"
#include "lib/kit/runtime/signal.h"
#include "lib/kit/runtime/task_fwd.h"
#include "lib/kit/runtime/wait_group.h"
#include "logger/logger.h"
#include "report/device.h"

namespace zendor::config {
struct Device;
}
namespace zendor::exporter {
class Exporter;
}
namespace zendor::kit::metrics {
class Manager;
}
namespace zendor::metrics {
class ReportingMetricsUpdates;
}
namespace zendor::script {
class Bridge;
class Engine;
}  // namespace zendor::script
namespace zendor::ticker {
class IntervalFactory;
}

namespace zendor::device {

class Reporter;
class Sources;

// The cause of Start, Stop and Update failing for a report the table does
// not hold.
inline const kit::errors::Error& ErrUnknownReport = kit::errors::Sentinel("unknown report");

// What Update leaves a report in.
enum class DesiredReportState : int {
  Enabled = 0,   // runs with the new change
  Disabled = 1,  // stops
  Current = 2,   // keeps its running state; a running report picks up the change
};

// What a control is built from. Pointed-to values must outlive the control
// and every reporter it starts.
struct ControlOptions {
  script::Engine* Engine = nullptr;
  device::Tracker* Tracker = nullptr;
  std::optional<report::Device> Device;
  std::optional<kit::runtime::Context> Context;
  exporter::Exporter* Exporter = nullptr;
  const kit::metrics::Manager* Manager = nullptr;
  const ticker::IntervalFactory* Factory = nullptr;
  std::optional<logger::Logger> Logger;
  bool DisablePolling = false;
  // The only reports that run; none: every report runs.
  std::optional<std::set<std::string>> ListedReports;
  // The device's sources, which tell gNMI reports apart; without them every
  // report counts as SNMP.
  const device::Sources* Sources = nullptr;
  // Times the reporters' schedules and sends.
  const kit::runtime::Clock* Clock = &kit::runtime::RealClock();
};

// The report table of one device: for every report name its configurations,
// the device override's change for it and the reporters that run it now.
// Operations that change the table are serialised by one lock, held across
// their waits; TriggerAllReports and IntervalsForReport take no lock. The
// reporter tasks end with the context of its options: end it before the
// bridge given to Init goes.
class Control final : public ReportIntervals {
 public:
  // reporting is the one set every reporter of the control updates.
  Control(ControlOptions options, std::shared_ptr<metrics::ReportingMetricsUpdates> reporting);
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;
  ~Control() override;

  // Replaces the configurations of the named reports (skipped ones get no
  // entry) and starts those the device's override block does not disable.
  // A report that cannot start is logged and stays inactive while the others
  // start; the error names each such report, its place and the cause. The
  // first Init to end releases
  // WaitForInit with its result. overrides must outlive the call. Every
  // reporter task holds the bridge while it runs, so a stopped device stays
  // whole until its reports have ended; reports are not started once the
  // bridge has gone.
  kit::runtime::Task<kit::errors::Error> Init(
      const config::Override& overrides,
      std::vector<std::shared_ptr<const config::Report>> reports,
      std::weak_ptr<script::Bridge> bridge);

  // Start fails for an unknown or already active report, Stop for an unknown
  // or already stopped one; both succeed for a report that is not listed.
  kit::runtime::Task<kit::errors::Error> Start(std::string name);
  kit::runtime::Task<kit::errors::Error> Stop(std::string name);
  kit::runtime::Task<kit::errors::Error> StopAllReports();

  // Stores change (none: no change) and acts by desired; fails for an
  // unknown report.
  kit::runtime::Task<kit::errors::Error> Update(std::string name,
                                                std::optional<config::Change> change,
                                                DesiredReportState desired);

  // Cancels the suspendable reporters and waits up to wait per report for
  // their tasks to end; the last time-out is returned.
  kit::runtime::Task<kit::errors::Error> Suspend(std::chrono::nanoseconds wait);
  // Starts a task for every reporter of an active report whose task ended.
  kit::runtime::Task<void> Resume();

  // Runs every active reporter once, each after its objects' first polls,
  // and returns when all have finished or ctx ended: the records they handed
  // to the exporter, and the reports not run with why.
  kit::runtime::Task<Triggered> TriggerAllReports(kit::runtime::Context ctx);

  // Returns once the first Init has ended: its error, or none. ctx.Err()
  // when ctx ends first.
  kit::runtime::Task<kit::errors::Error> WaitForInit(kit::runtime::Context ctx);

  // A JSON array: one "active-report" entry per running reporter, one
  // "inactive-report" entry per configuration of an inactive report.
  kit::runtime::Task<nlohmann::ordered_json> Inspect(bool fetchMetrics);

  std::vector<std::chrono::nanoseconds> IntervalsForReport(const std::string& name) const override;

  // Whether one of the report's sources is a gNMI source of the device.
  bool IsReportGnmi(const config::Report& report) const;
  // The gNMI interval of intervals for a gNMI report, else the SNMP one.
  config::Interval IntervalForProtocol(const config::Report& report,
                                       const config::Intervals& intervals) const;

 private:
  struct ReportState;

  // The ...Locked steps run under mutex_.
  kit::errors::Error InitLocked(const config::Override& overrides,
                                const std::vector<std::shared_ptr<const config::Report>>& reports,
                                std::weak_ptr<script::Bridge> bridge);
  kit::errors::Error UpdateLocked(const std::string& name,
                                  const std::optional<config::Change>& change,
                                  DesiredReportState desired);
  kit::errors::Error StartReporter(const std::shared_ptr<const config::Report>& report,
                                   const std::shared_ptr<kit::runtime::WaitGroup>& wg);
  kit::errors::Error StartReporters(const ReportState& entry);
  kit::errors::Error RestartLocked(const std::string& name);
  kit::errors::Error StopLocked(const std::string& name);
  std::shared_ptr<const config::Report> EffectiveConfig(
      const std::shared_ptr<const config::Report>& report) const;
  std::optional<config::Change> ChangeOf(const std::string& name) const;
  std::shared_ptr<ReportState> FindReportState(const std::string& name) const;
  kit::runtime::Task<std::vector<std::string>> ActiveReportNames();
  bool NotListed(const std::string& name) const;
  std::vector<std::string> StateLines() const;
  std::map<std::string, std::shared_ptr<ReportState>> ReportStates() const;
  std::shared_ptr<ReportState> ReportStateFor(const std::string& name);
  kit::runtime::Task<kit::runtime::AsyncMutex::Guard> Lock(std::string_view operation);
  void LogUnlocked(std::string_view operation) const;
  // Runs fn under the lock, with the lock's log lines.
  kit::runtime::Task<void> UnderLock(std::string_view operation, std::function<void()> fn);

  script::Engine* engine_;
  Tracker* tracker_;
  report::Device device_;
  mutable std::mutex state_mutex_;  // guards state_, never held across a wait
  std::map<std::string, std::shared_ptr<ReportState>> state_;
  kit::runtime::Context context_;
  exporter::Exporter* exporter_;
  std::shared_ptr<metrics::ReportingMetricsUpdates> reporting_;
  const ticker::IntervalFactory* factory_;
  std::weak_ptr<script::Bridge> bridge_;
  logger::Logger logger_;
  kit::runtime::AsyncMutex mutex_;
  std::optional<std::set<std::string>> only_these_reports_;
  bool disable_polling_ = false;
  const Sources* sources_;
  const kit::runtime::Clock* clock_;
  // Fires when the first Init ends; init_err_ holds its result.
  kit::runtime::Signal init_done_;
  bool init_ended_ = false;  // under mutex_
  kit::errors::Error init_err_;
};

// Fails with the first missing option: "missing device", "missing exporter",
// "missing manager", "missing logger", "missing context", "missing factory".
kit::errors::Result<std::unique_ptr<Control>> NewControl(ControlOptions options);

}  // namespace zendor::device
