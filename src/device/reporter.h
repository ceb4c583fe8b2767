#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "config/report.h"
#include "device/poll_marks.h"
#include "device/triggered.h"
#include "export/exporter.h"
#include "lib/kit/errors/error.h"
#include "lib/kit/runtime/clock.h"
#include "lib/kit/runtime/context.h"
#include "lib/kit/runtime/task_fwd.h"
#include "lib/kit/runtime/wait_group.h"
#include "logger/logger.h"
#include "metrics/global_reporting_metrics.h"
#include "record/record.h"
#include "report/state.h"

namespace zendor::report {
class Report;
}

namespace zendor::device {

// Refuses a second task on a reporter whose execution still runs.
extern const kit::errors::Error& ErrConcurrentExecution;

// Runs one report of one device on the report's own period: after the start
// delay and the first sync of the objects it reads it executes at once and
// on every tick, and hands each exportable batch to the sink. One task at a
// time; suspend ends the task and resume starts a new one on this object.
class Reporter : public std::enable_shared_from_this<Reporter> {
 public:
  using Metrics = std::vector<std::shared_ptr<metrics::ReportingMetricsUpdates>>;

  // state's bridge and clock must outlive the reporter. config is the
  // effective configuration the report was built from.
  Reporter(std::unique_ptr<report::Report> report, report::State state,
           kit::runtime::Channel<exporter::Batch> sink,
           std::shared_ptr<const config::Report> config, logger::Logger logger, Metrics metrics,
           bool disablePolling, const kit::runtime::Clock& clock);
  ~Reporter();

  // Each task of the reporter holds owner (what the state's bridge belongs
  // to) while it runs; once owner has gone no task starts.
  void KeepAlive(std::weak_ptr<const void> owner);

  // Starts Start as a labelled task. A suspendable reporter counts the task
  // in wg until it ends; another never touches wg.
  void StartTask(kit::runtime::Context ctx, std::string origin,
                 std::shared_ptr<kit::runtime::WaitGroup> wg);
  // The task body; ErrConcurrentExecution while another execution runs.
  kit::runtime::Task<kit::errors::Error> Start(kit::runtime::Context ctx,
                                               std::shared_ptr<kit::runtime::WaitGroup> wg);
  // One execution in the caller's task, once every object has polled: the
  // records handed to the sink, or why the report was not run (a failed
  // first poll, or one not ended within the report's period).
  kit::runtime::Task<Triggered> RunNow(kit::runtime::Context ctx);

  // Ends the running task of a suspendable reporter.
  void Suspend();
  // Starts a new task unless one runs.
  void Resume(kit::runtime::Context ctx, std::shared_ptr<kit::runtime::WaitGroup> wg);
  // Ends the running task for good: a task that has not yet begun its
  // execution ends as soon as it starts.
  void Stop();

  bool IsSuspendable() const;
  bool Active() const { return active_.load(); }
  const std::shared_ptr<const config::Report>& Config() const { return config_; }
  // The reporter's entry of the inspect document, keys in ascending order.
  nlohmann::ordered_json Inspect(bool fetchMetrics) const;

 private:
  kit::runtime::Task<void> Loop(kit::runtime::Context ctx);
  // Waits, at most half the period, for the polls of the report's metrics
  // that fell due with this run.
  kit::runtime::Task<void> AwaitFreshPolls(kit::runtime::Context ctx);
  // The records handed over and lost.
  kit::runtime::Task<Triggered> RunAndSend(kit::runtime::Context ctx);
  struct Execution;
  kit::runtime::Task<Execution> Execute(kit::runtime::Context ctx);
  void CancelTask();
  void CaptureReportError(const kit::errors::Error& err) const;

  std::unique_ptr<report::Report> report_;
  report::State state_;
  PollMarks marks_;  // kept across suspend and resume
  kit::runtime::Channel<exporter::Batch> sink_;
  std::atomic<bool> active_{false};
  std::weak_ptr<const void> owner_;
  bool has_owner_ = false;
  mutable std::mutex cancel_mutex_;  // guards cancel_ and stopped_
  kit::runtime::CancelFunc cancel_;
  bool stopped_ = false;
  std::shared_ptr<const config::Report> config_;
  logger::Logger logger_;
  Metrics metrics_;
  bool disable_polling_;
  const kit::runtime::Clock& clock_;
};

// The records without the suppressed fields, and how many fields went. With
// no suppressed names the records come back unchanged.
std::pair<std::vector<record::Record>, std::int64_t> FilterRecords(
    std::vector<record::Record> records, const config::MetricNameSet* suppressed,
    const logger::Logger& logger);

}  // namespace zendor::device
