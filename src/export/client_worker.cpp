/*
 * Runs one exporter. It feeds shards from an input channel into a client until a stop, then drains
 * what is left within a time bound and flushes the client. Start holds the wait group for its
 * whole run and starts the client on its own context so the client outlives ctx. It also spawns a
 * task that handles the client's errors, and fires ready once draining can begin. Influx and
 * Tarvix supply the start log, the error handling and the write for each shard, and NewInflux and
 * NewTarvix build them with a client configured from settings.
 */
#include "export/client_worker.h"

#include "config/export/export_interceptors.h"
#include "export/drain_loop.h"
#include "lib/kit/runtime/task.h"
#include "lib/kit/runtime/task_registry.h"
#include "logger/module.h"
#include "logger/process.h"
#include "metrics/global_reporting_metrics.h"

namespace zendor::exporter {

namespace errors = kit::errors;
namespace runtime = kit::runtime;

runtime::Task<void> ClientWorker::Start(runtime::Context ctx) {
  LogStart();
  // Left after the client's final flush.
  wg_.Add(1);
  // The client outlives ctx: what is queued at a stop still goes through it.
  auto [client_ctx, stop_client] = runtime::WithCancel(runtime::Background());
  client_->Start(client_ctx);
  const std::string instance = std::to_string(instance_);
  runtime::StartLabeledTask(
      ctx, {{"role", std::string(Kind()) + "-exporter"}, {"origin", std::string(Origin())},
            {"instance", instance}},
      [self = shared_from_this()](runtime::Context ctx) { return self->ForwardErrors(ctx); });
  // drain_ctx bounds the time left after a stop, taken from drain_timeout_ on the real clock; the
  // writes and the final Close both run under it.
  auto [drain_ctx, end_drain] = DrainContext(ctx, runtime::RealClock(), drain_timeout_);
  // Fired only after the client and the error task are running.
  ready_.Fire();

  std::size_t abandoned = 0;
  // Stopped: the queue stays open until its sender has handed over what it
  // had taken, and closes after that.
  auto drain = TakeUntilDrained(
      ctx, drain_ctx, input_, InputCloser::kFeeder,
      [this, write_ctx = drain_ctx, &abandoned](Shard shard, Taken taken) -> runtime::Task<void> {
        // Left-over shards are not written; they add their record count to abandoned, as do shards
        // whose write fails.
        if (taken != Taken::kLeftOver) {
          auto write = Write(write_ctx, shard);
          errors::Error err = co_await std::move(write);
          if (!err) co_return;
        }
        abandoned += shard.Records.size();
      },
      [](std::size_t) {});
  co_await std::move(drain);
  // The line is logged only when books_->Lost returns true for this count.
  if (abandoned > 0 && books_->Lost(abandoned)) {
    LogAbandoned(GetEndpoint(), Kind(), instance_, abandoned);
  }
  // The final flush has what is left of the drain's time: a write still in
  // flight at its end is cancelled, so that the stop keeps its bound.
  auto close = client_->Close(drain_ctx);
  const std::size_t dropped = co_await std::move(close);
  // The drops were logged one by one as they came, in lines; their sum is
  // named here as records, as the stop counts them, whatever became of
  // those lines.
  if (dropped > 0 && books_->Lost(dropped)) {
    logger::Warn("records not exported", "destination", GetEndpoint(), "exporter", Kind(),
                 "instance", instance_, "records", dropped);
  }
  // The drain context ends first, then the client's own, and Done comes last, after both are
  // cancelled.
  end_drain();
  stop_client();
  wg_.Done();
}

runtime::Task<void> ClientWorker::ForwardErrors(runtime::Context ctx) {
  auto errors_ch = client_->Errors();
  for (;;) {
    auto receive = errors_ch.Receive(ctx);
    std::optional<errors::Error> err = co_await std::move(receive);
    // Ends when the errors channel closes or ctx ends.
    if (!err) co_return;
    OnClientError(*err);
  }
}

void Influx::LogStart() const {
  logger::Info("starting influx exporter", "instance", std::to_string(instance_));
}

void Influx::OnClientError(const errors::Error& err) const {
  logger::CaptureError("influx exporter received error", err, "endpoint", GetEndpoint());
}

runtime::Task<errors::Error> Influx::Write(runtime::Context ctx, const Shard& shard) {
  // An empty shard returns no error without calling the client.
  if (shard.Records.empty()) co_return errors::Error();
  auto write = client_->Write(ctx, shard.Records);
  errors::Error err = co_await std::move(write);
  // metrics_ is null when the global metrics could not be made; records are counted by measurement
  // after the write, whatever its result.
  if (metrics_) {
    for (const record::Record* record : shard.Records) {
      metrics_->MetricsSentByMeasurement.With({{"measurement", record->Name}}).Inc();
    }
  }
  co_return err;
}

void Tarvix::LogStart() const { logger::Info("starting tarvix exporter"); }

void Tarvix::OnClientError(const errors::Error& err) const {
  log_.Error("tarvix exporter received error", err, "endpoint", GetEndpoint());
}

runtime::Task<errors::Error> Tarvix::Write(runtime::Context ctx, const Shard& shard) {
  auto write = client_->Write(ctx, shard.Records);
  errors::Error err = co_await std::move(write);
  co_return err;
}

std::unique_ptr<Influx> NewInflux(const config::Influx& settings, runtime::Channel<Shard> input,
                                  int instance, const kit::metrics::Manager& manager,
                                  runtime::WaitGroup& wg, std::chrono::nanoseconds drain_timeout) {
  const logger::Logger log = *logger::GetLogger();
  std::shared_ptr<metrics::GlobalReportingMetrics> reporting;
  if (auto made = metrics::NewGlobalReportMetrics(manager)) {
    reporting = *made;
  } else {
    // The exporter still runs without reporting metrics, and Write checks for their absence.
    log.Error("getting global metrics for influx exporter", made.error());
  }
  influx::Config config{settings.Endpoint.Value(), settings.Token, settings.Organization.Value(),
                        settings.Bucket.Value(), config::Interceptor(settings, instance), 0};
  auto client = influx::Client::NewClient(config, manager, "influx", instance, log);
  std::unique_ptr<Influx> worker(
      new Influx(std::move(client), std::move(input), instance, wg, log, drain_timeout));
  worker->metrics_ = std::move(reporting);
  return worker;
}

std::unique_ptr<Tarvix> NewTarvix(const config::Tarvix& settings, runtime::Channel<Shard> input,
                                  int instance, const kit::metrics::Manager& manager,
                                  runtime::WaitGroup& wg, std::chrono::nanoseconds drain_timeout) {
  // This module logger carries the instance, and OnClientError logs through it.
  const logger::Logger log = logger::ModuleLogger(logger::Module::Influx)
                                 .Context({"instance", std::to_string(instance)});
  // Tarvix gets an empty token, organization and bucket; only the endpoint and interceptor come
  // from its settings.
  influx::Config config{config::Endpoint(settings), kit::secret::Secret(), "", "",
                        config::Interceptor(settings, instance), 0};
  auto client = influx::Client::NewClient(config, manager, "tarvix", instance, log);
  return std::unique_ptr<Tarvix>(
      new Tarvix(std::move(client), std::move(input), instance, wg, log, drain_timeout));
}

}  // namespace zendor::exporter
