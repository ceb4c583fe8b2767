#include "device/reporter.h"

#include <algorithm>
#include <exception>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "lib/kit/errors/stack.h"
#include "lib/kit/gotext/duration.h"
#include "lib/kit/runtime/compute.h"
#include "lib/kit/runtime/task.h"
#include "lib/kit/runtime/task_registry.h"
#include "metrics/global_metrics.h"
#include "report/report.h"
#include "sentry/client/hub.h"
#include "sentry/client/scope.h"
#include "ticker/ticker.h"

namespace zendor::device {

namespace runtime = kit::runtime;
using kit::errors::Error;
using runtime::Context;
using runtime::Task;
using runtime::WaitGroup;

const Error& ErrConcurrentExecution = kit::errors::Sentinel("concurrent report execution");

namespace {

constexpr std::chrono::seconds kSinkWait{10};

std::string StackText() {
  std::string text;
  for (const auto& frame : kit::errors::ResolveStack(kit::errors::CaptureStack(1))) {
    text += frame.function.empty() ? fmt::format("{:#x}", frame.address) : frame.function;
    if (!frame.file.empty()) text += fmt::format("\n\t{}:{}", frame.file, frame.line);
    text += '\n';
  }
  return text;
}

std::int64_t CountMetrics(const std::vector<record::Record>& records) {
  std::int64_t n = 0;
  for (const auto& record : records) {
    n += std::count_if(record.Fields.begin(), record.Fields.end(),
                       [](const record::Field& field) { return field.Metric; });
  }
  return n;
}

// The labelled task discards Start's refusal; its warning is the trace.
// owner keeps the report's bridge whole while the task runs.
Task<void> RunReporter(std::shared_ptr<Reporter> reporter, Context ctx,
                       std::shared_ptr<WaitGroup> wg, std::shared_ptr<const void> /*owner*/) {
  auto body = reporter->Start(std::move(ctx), std::move(wg));
  co_await std::move(body);
}

}  // namespace

Reporter::Reporter(std::unique_ptr<report::Report> report, report::State state,
                   runtime::Channel<exporter::Batch> sink,
                   std::shared_ptr<const config::Report> config, logger::Logger logger,
                   Metrics metrics, bool disablePolling, const runtime::Clock& clock)
    : report_(std::move(report)),
      state_(std::move(state)),
      sink_(std::move(sink)),
      config_(std::move(config)),
      logger_(std::move(logger)),
      metrics_(std::move(metrics)),
      disable_polling_(disablePolling),
      clock_(clock) {
  marks_ = PollMarks(*config_, state_.Objects);
}

Reporter::~Reporter() = default;

bool Reporter::IsSuspendable() const { return report_->IsSuspendable(); }

void Reporter::KeepAlive(std::weak_ptr<const void> owner) {
  owner_ = std::move(owner);
  has_owner_ = true;
}

void Reporter::StartTask(Context ctx, std::string origin, std::shared_ptr<WaitGroup> wg) {
  std::shared_ptr<const void> owner = owner_.lock();
  if (has_owner_ && !owner) {
    logger_.Info("reporter not started, its device has gone");
    return;
  }
  if (IsSuspendable()) wg->Add(1);
  runtime::Labels labels{{"role", "reporter"},
                         {"device", state_.Device.Name},
                         {"name", config_->Name},
                         {"origin", std::move(origin)},
                         {"report-origin", config_->Origin}};
  runtime::StartLabeledTask(std::move(ctx), std::move(labels),
                            [self = shared_from_this(), wg, owner](Context task_ctx) {
                              return RunReporter(self, std::move(task_ctx), wg, owner);
                            });
}

Task<Error> Reporter::Start(Context ctx, std::shared_ptr<WaitGroup> wg) {
  logger_.Info("reporter task started", "role", "reporter");
  bool idle = false;
  if (!active_.compare_exchange_strong(idle, true)) {
    logger_.Warn("concurrent execution", "stack", StackText());
    if (IsSuspendable()) wg->Done();
    logger_.Info("reporter task stopped", "role", "reporter");
    co_return ErrConcurrentExecution;
  }
  Context run_ctx;
  bool stopped;
  {
    std::lock_guard lock(cancel_mutex_);
    stopped = stopped_;
    if (!stopped) std::tie(run_ctx, cancel_) = runtime::WithCancel(ctx);
  }
  if (!stopped) {
    auto loop = Loop(run_ctx);
    co_await std::move(loop);
  }
  active_.store(false);
  if (IsSuspendable()) {
    logger_.Info("reporter.Start exited, is suspendable");
    wg->Done();
  } else {
    logger_.Info("reporter.Start not exiting, is not suspendable");
  }
  logger_.Info("reporter task stopped", "role", "reporter");
  co_return Error();
}

Task<void> Reporter::Loop(Context ctx) {
  if (disable_polling_) {
    logger_.Info("interval-based polling disabled for this reporter");
    co_return;
  }
  auto ticker = ticker::New(report_->Interval, clock_);
  auto delay = ticker.Start(ctx);
  co_await std::move(delay);
  logger_.Info("start initial sync");
  // A poll that cannot be made is named once; the report still waits for
  // its first data, which an agent back from an outage may give.
  auto polled = state_.Objects.WaitForFirstPolls(ctx);
  if (Error failed = co_await std::move(polled); failed && !ctx.Err()) {
    logger_.Warn("report waits for its first data", "error", failed.Message());
  }
  auto sync = state_.Objects.WaitForSync(ctx);
  bool synced = co_await std::move(sync);
  if (!synced || ctx.Err()) {
    logger_.Info("failed initial sync");
    co_return;
  }
  logger_.Info("successful initial sync");
  metrics::GlobalMetric.ReportCount.Inc();
  for (;;) {
    const auto began = clock_.Now();
    // Polls that fell due with the tick may still run.
    auto fresh = AwaitFreshPolls(ctx);
    co_await std::move(fresh);
    if (ctx.Err()) break;
    logger_.Debug("executing report");
    auto execution = RunAndSend(ctx);
    const Triggered ran = co_await std::move(execution);
    logger_.Debug("execution complete", "records", ran.Sent);
    // A run that began late, on a tick held while the run before it waited
    // for a thread or the sink, stands for that tick: the next tick, when it
    // comes within half a period, is skipped, so that two runs never crowd
    // together and the schedule goes on from the tick after.
    bool ended = false;
    for (;;) {
      auto receive = ticker.C().Receive(ctx);
      auto tick = co_await std::move(receive);
      if (!tick) {
        ended = true;
        break;
      }
      if (clock_.Now() - began >= report_->Interval.Period / 2) break;
      logger_.Debug("tick skipped, too close to a late run");
    }
    if (ended) break;
  }
  metrics::GlobalMetric.ReportCount.Dec();
}

Task<Triggered> Reporter::RunNow(Context ctx) {
  logger_.Info("executing report now");
  // A triggered run must see polled data, as the first periodic run does; a
  // poll that failed ends the run instead of a wait for data that may never
  // come, and so does a first poll that has not ended within the report's
  // period, by which the periodic run would have been due.
  const std::chrono::nanoseconds period = report_->Interval.Period;
  auto [wait_ctx, cancel] = runtime::WithTimeout(ctx, clock_, period);
  auto polled = state_.Objects.WaitForFirstPolls(wait_ctx);
  Error failed = co_await std::move(polled);
  const bool late = static_cast<bool>(wait_ctx.Err());
  cancel();
  if (ctx.Err()) {
    logger_.Info("failed initial sync");
    co_return Triggered{};
  }
  if (failed) {
    std::string reason = failed.Message();
    if (late) {
      reason = fmt::format("{} within {}, the report's period", reason,
                           kit::gotext::FormatDuration(period));
    }
    logger_.Warn("report not run", "error", reason);
    co_return Triggered{0, {{config_->Name, std::move(reason)}}, {}};
  }
  // Each trigger (run-n-times) exports what was polled, as asked.
  state_.Triggered = true;
  auto execution = RunAndSend(ctx);
  Triggered ran = co_await std::move(execution);
  state_.Triggered = false;
  logger_.Info("execution complete", "records", ran.Sent);
  ran.Ran.insert(config_->Name);
  co_return ran;
}

// One run's records or why it failed; failure holds what escaped the run.
struct Reporter::Execution {
  kit::errors::Result<std::vector<record::Record>> executed;
  Error failure;
};

namespace {

// fn's result, or the failure of what escaped it, kept in failure.
template <class F>
auto Contained(F fn, Error& failure) -> decltype(fn()) {
  try {
    return fn();
  } catch (const std::exception& e) {
    failure = kit::errors::Errorf("panic: {}", e.what());
  } catch (...) {
    failure = kit::errors::New("panic: unknown failure");
  }
  return {};
}

}  // namespace

Task<Reporter::Execution> Reporter::Execute(Context ctx) {
  Execution execution;
  // The fields are read here, on the device's task, in one go before any
  // wait for a compute thread: a process script works on values a poll can
  // no longer change, and the run is stamped with the time of this read.
  report::Report::Snapshot snapshot =
      Contained([this] { return report_->Read(state_, clock_.Now()); }, execution.failure);
  if (execution.failure) co_return execution;
  if (!report_->HasScript()) {
    execution.executed = std::move(snapshot.Records);
    co_return execution;
  }
  // A script may run long: it runs on the compute pool, where it shares the
  // threads with the other scripts, and ends when the report's next run is
  // due so that a script that never ends holds a compute slot no longer.
  auto [run_ctx, cancel] = runtime::WithTimeout(ctx, clock_, report_->Interval.Period);
  auto computed = runtime::RunCompute(run_ctx, [this, &snapshot, run_ctx = run_ctx] {
    Execution finished;
    finished.executed = Contained(
        [&] { return report_->Finish(run_ctx, state_, std::move(snapshot), clock_.Now()); },
        finished.failure);
    return finished;
  });
  kit::errors::Result<Execution> finished = co_await std::move(computed);
  cancel();
  if (!finished) co_return Execution{tl::unexpected(finished.error()), Error()};
  co_return std::move(*finished);
}

Task<void> Reporter::AwaitFreshPolls(Context ctx) {
  auto wait = marks_.AwaitRunPolls(ctx, clock_, report_->Interval.Period);
  const std::size_t stale = co_await std::move(wait);
  if (stale > 0) logger_.Debug("no poll of this run", "objects", stale);
}

Task<Triggered> Reporter::RunAndSend(Context ctx) {
  std::vector<record::Record> records;
  std::int64_t suppressed = 0;
  // The duration counts the wait for a compute thread: a late run shows.
  auto started = clock_.Now();
  auto execution = Execute(ctx);
  Execution done = co_await std::move(execution);
  auto& [executed, failure] = done;
  if (!failure) {
    auto elapsed = clock_.Now() - started;
    for (const auto& m : metrics_) m->UpdateReportSuccessDuration(elapsed, !executed);
    if (!executed) {
      CaptureReportError(executed.error());
      logger_.Error("report execution failed", executed.error());
      co_return Triggered{};
    }
    std::erase_if(*executed, [](const record::Record& r) { return !r.IsExportable(); });
    std::tie(records, suppressed) =
        FilterRecords(std::move(*executed), config_->DisabledMetrics.get(), logger_);
  }
  if (failure) {
    CaptureReportError(failure);
    logger_.Error("report failed", failure, "stack", StackText());
    co_return Triggered{};
  }
  std::int64_t metric_count = CountMetrics(records);
  if (metric_count == 0) {
    logger_.Debug("no metrics to send", "report", config_->Name, "device", state_.Device.Name);
    co_return Triggered{};
  }
  std::size_t count = records.size();
  auto batch = std::make_shared<const std::vector<record::Record>>(std::move(records));
  auto wait_started = clock_.Now();
  auto [send_ctx, cancel] = runtime::WithTimeout(ctx, clock_, kSinkWait);
  auto send = sink_.Send(send_ctx, std::move(batch));
  Error err = co_await std::move(send);
  cancel();
  auto waited = clock_.Now() - wait_started;
  if (!err) {
    for (const auto& m : metrics_) m->UpdateSendMetrics(waited, metric_count, suppressed, false);
    co_return Triggered{count, {}, {}, 0};
  }
  if (ctx.Err()) {
    logger_.Warn("context canceled", "lost", count);
    co_return Triggered{0, {}, {}, count};
  }
  // Past the wait, or a closed sink: either way the batch was not taken.
  for (const auto& m : metrics_) m->UpdateSendMetrics(waited, metric_count, suppressed, true);
  logger_.Warn("sink overloaded", "lost", count);
  co_return Triggered{0, {}, {}, count};
}

void Reporter::Suspend() {
  if (!IsSuspendable() || !active_.load()) return;
  CancelTask();
  logger_.Info("report suspended");
}

void Reporter::Resume(Context ctx, std::shared_ptr<WaitGroup> wg) {
  if (active_.load()) return;
  StartTask(std::move(ctx), "Reporter.Resume", std::move(wg));
  logger_.Info("report resumed");
}

void Reporter::Stop() {
  {
    std::lock_guard lock(cancel_mutex_);
    stopped_ = true;
  }
  CancelTask();
}

void Reporter::CancelTask() {
  runtime::CancelFunc cancel;
  {
    std::lock_guard lock(cancel_mutex_);
    cancel = cancel_;
  }
  if (cancel) {
    cancel();
    logger_.Info("reporter cancelfunc called");
    return;
  }
  logger_.Error("reporter cancel failure", kit::errors::New(""), "device", state_.Device.Name,
                "device_id", state_.Device.DeviceId, "report", config_->Name, "active",
                active_.load());
}

void Reporter::CaptureReportError(const Error& err) const {
  sentry::client::Scope scope;
  scope.SetTag("device_id", state_.Device.DeviceId);
  scope.SetTag("device_name", state_.Device.Name);
  scope.SetTag("report", report_->Name);
  scope.SetTag("origin", report_->Origin);
  const std::string& text = err.Message();
  scope.SetFingerprint({text.substr(0, text.find('\n'))});
  sentry::client::CaptureException(err, scope);
}

nlohmann::ordered_json Reporter::Inspect(bool fetchMetrics) const {
  snmp::InspectLines values;
  std::size_t oid_count = 0;
  for (const auto& [oid, object] : state_.Objects.Items) {
    if (fetchMetrics) {
      for (auto& [time, lines] : object->Inspect()) {
        auto& merged = values[time];
        merged.insert(merged.end(), lines.begin(), lines.end());
      }
    }
    oid_count += object->Count();
  }
  nlohmann::ordered_json values_json = nlohmann::ordered_json::object();
  for (auto& [time, lines] : values) {
    std::sort(lines.begin(), lines.end());
    values_json[time] = lines;
  }
  std::vector<std::string> disabled;
  if (config_->DisabledMetrics) {
    auto names = config_->DisabledMetrics->Names();
    disabled.assign(names.begin(), names.end());
  }
  nlohmann::ordered_json filtered = nlohmann::ordered_json::object();
  for (const auto& [name, list] : config_->FilteredMetrics) filtered[name] = list;
  nlohmann::ordered_json entry;
  entry["active"] = active_.load();
  entry["disabled-metrics"] = disabled;
  entry["filtered-metrics"] = std::move(filtered);
  entry["interval"] = kit::gotext::FormatDuration(report_->Interval.Period);
  entry["metadata-interval"] = kit::gotext::FormatDuration(config_->MetadataInterval.Period);
  entry["name"] = report_->Name;
  entry["oid-count"] = oid_count;
  entry["origin"] = report_->Origin;
  entry["type"] = "active-report";
  entry["values"] = std::move(values_json);
  return entry;
}

std::pair<std::vector<record::Record>, std::int64_t> FilterRecords(
    std::vector<record::Record> records, const config::MetricNameSet* suppressed,
    const logger::Logger& logger) {
  if (suppressed == nullptr) return {std::move(records), 0};
  auto names = suppressed->Names();
  if (names.empty()) return {std::move(records), 0};
  std::int64_t removed = 0;
  for (auto& record : records) {
    std::erase_if(record.Fields, [&](const record::Field& field) {
      if (!names.contains(field.Label)) return false;
      logger.Debug("filtered metric", "name", record.Name, "field", field.Label);
      removed += 1;
      return true;
    });
  }
  return {std::move(records), removed};
}

}  // namespace zendor::device
