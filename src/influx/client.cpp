/*
 * Builds the line protocol writer of one exporter worker. NewClient stacks an HTTP transport, a
 * WriteService posting to the write URL, and a write buffer, and wires buffer failures to log
 * lines and exporter metrics. Write turns records into points for the buffer, Start forwards the
 * buffer's errors to the client's own channel, and Close flushes the buffer.
 */
#include "influx/client.h"

#include <random>

#include "influx/record_point.h"
#include "influx/write_api.h"
#include "influx/write_service.h"
#include "lib/kit/runtime/clock.h"
#include "lib/kit/runtime/task.h"
#include "lib/kit/runtime/task_registry.h"
#include "lib/kit/secret/redact_url.h"
#include "metrics/exporter_reporting_metrics.h"

namespace zendor::influx {

namespace errors = kit::errors;
namespace runtime = kit::runtime;

namespace {

std::function<double()> RandomSource() {
  // Every copy of the returned function draws from one shared engine seeded once, giving numbers
  // in [0, 1).
  auto engine = std::make_shared<std::mt19937_64>(std::random_device{}());
  return [engine] { return std::uniform_real_distribution<double>(0, 1)(*engine); };
}

}  // namespace

Client::Client(std::string endpoint, std::shared_ptr<WriteAPIImpl> write)
    : endpoint_(std::move(endpoint)), write_(std::move(write)) {}

std::shared_ptr<Client> Client::NewClient(const Config& config,
                                          const kit::metrics::Manager& manager,
                                          std::string_view exporter, int instance,
                                          const logger::Logger& log) {
  WriteOptions options;
  if (config.BatchSize != 0) options.BatchSize = config.BatchSize;
  // Backend connections go through the host map and trust the shared CA pool.
  std::shared_ptr<Transport> transport = NewCurlTransport(
      options.HTTPRequestTimeout, capability::hostmap::NewTarvixHTTPTransport());
  if (config.Interceptor) transport = Wrap(std::move(transport), config.Interceptor);

  // Only the redacted form is logged, used as the destination and kept as the endpoint; the full
  // URL and the token go only to the service.
  std::string shown = kit::secret::RedactURL(config.Endpoint);
  log.Debugf("Influx endpoint: {}", shown);
  auto service = std::make_unique<WriteService>(
      WriteURL(config.Endpoint, config.Organization, config.Bucket), config.Token.Value(),
      std::move(transport), options, runtime::RealClock(), RandomSource(), log);
  // The backend's interceptor sends elsewhere than the write URL.
  service->SetDestination(shown);
  auto write = WriteAPIImpl::NewWriteAPI(std::move(service), options, runtime::RealClock(), log);

  std::shared_ptr<metrics::ExporterReportingMetrics> reporting;
  // A failure to create the metrics is logged and not fatal: reporting stays null and the callback
  // skips the metrics update.
  if (auto made = metrics::NewExporterReportingMetrics(manager, exporter, instance)) {
    reporting = *made;
  } else {
    log.Error("failed to create exporter metrics", made.error());
  }
  // Each failed batch is logged with its attempt count, and the callback returns true in every
  // case.
  write->SetWriteFailedCallback(
      [log, reporting](const std::string&, const errors::Error& err, unsigned attempts) {
        log.Error("batch retried", err, "retries", attempts);
        if (reporting) reporting->UpdateInfluxMetrics(attempts == 0);
        return true;
      });
  // The constructor is private, so make_shared cannot reach it; the shared_ptr is also what
  // Start's shared_from_this needs.
  return std::shared_ptr<Client>(new Client(std::move(shown), std::move(write)));
}

void Client::Start(runtime::Context ctx) {
  runtime::StartLabeledTask(
      ctx, {{"role", "influx-wait-for-errors-or-shutdown"}, {"origin", "influx.Client.Start"}},
      [self = shared_from_this()](runtime::Context ctx) -> runtime::Task<void> {
        auto write_errors = self->write_->Errors();
        for (;;) {
          auto receive = write_errors.Receive(ctx);
          std::optional<errors::Error> err = co_await std::move(receive);
          if (!err) break;
          // errors_ has no buffer, so TrySend hands an error only to a receiver already waiting
          // and drops it otherwise.
          self->errors_.TrySend(*err);
        }
      });
}

runtime::Task<std::size_t> Client::Close(runtime::Context ctx) {
  auto close = write_->Close(std::move(ctx));
  const std::size_t dropped = co_await std::move(close);
  co_return dropped;
}

std::size_t Client::Acknowledged() const { return write_->Acknowledged(); }

runtime::Task<errors::Error> Client::Write(runtime::Context ctx,
                                           std::vector<record::Record> batch) {
  std::vector<Point> points;
  points.reserve(batch.size());
  // Points keep the records' order and go to the buffer as one entry.
  for (const auto& record : batch) points.push_back(ToInflux(record));
  auto write = write_->WritePoint(ctx, std::move(points));
  errors::Error err = co_await std::move(write);
  co_return err;
}

runtime::Task<errors::Error> Client::Write(runtime::Context ctx,
                                           std::vector<const record::Record*> batch) {
  std::vector<Point> points;
  points.reserve(batch.size());
  // The pointers must be non-null, and the records must live until this task has run, since
  // ToInflux reads them inside the coroutine body.
  for (const record::Record* record : batch) points.push_back(ToInflux(*record));
  auto write = write_->WritePoint(ctx, std::move(points));
  errors::Error err = co_await std::move(write);
  co_return err;
}

}  // namespace zendor::influx
