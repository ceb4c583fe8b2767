/*
 * Builds the exporter from the optional config sections, adding one destination for each section
 * present. InfluxDB and tarvix each become a MultiWorkerExporter over per-worker queues, and
 * standard output becomes a Stdout with an influx or JSON writer. The number of sections present
 * picks the InputCloser. With exactly one, that destination closes its own input and is returned
 * as it is. Otherwise a Multi feeds the destinations and closes their inputs, and a Multi is
 * returned even when there are none.
 */
#include "export/new.h"

#include <unistd.h>

#include <vector>

#include "export/client_worker.h"
#include "export/multi.h"
#include "export/multi_worker_exporter.h"
#include "export/stdout.h"
#include "logger/process.h"

namespace zendor::exporter {

namespace runtime = kit::runtime;

namespace {

// One worker per queue, made by make(queue, i).
template <class Make>
std::shared_ptr<Exporter> NewMultiWorker(int configured, std::string_view kind, Make make,
                                         InputCloser closer,
                                         std::chrono::nanoseconds drain_timeout) {
  // A configured count below 1, such as 0 or -3, gives one worker; the log line still shows the
  // configured value.
  const int n = configured < 1 ? 1 : configured;
  logger::Info(fmt::format("# {} workers", kind), "workers", configured);
  std::vector<runtime::Channel<Shard>> queues;
  std::vector<std::shared_ptr<ClientWorker>> workers;
  for (int i = 0; i < n; ++i) {
    // Each worker i is built on the queue made just before it, so queues[i] feeds workers[i], the
    // pairing MultiWorkerExporter relies on.
    queues.emplace_back(kQueueSize);
    workers.push_back(make(queues.back(), i));
  }
  return std::make_shared<MultiWorkerExporter>(std::move(workers), std::move(queues), closer,
                                               drain_timeout);
}

}  // namespace

std::shared_ptr<Exporter> New(const std::optional<config::Influx>& influx,
                              const std::optional<config::Tarvix>& tarvix,
                              const std::optional<config::StdoutFormat>& stdout_format,
                              const kit::metrics::Manager& manager, runtime::WaitGroup& wg,
                              std::chrono::nanoseconds drain_timeout) {
  // A single destination takes the reporters' batches itself; several, or
  // none, are fed by a Multi, which closes their queues at the stop.
  const int configured = int{influx.has_value()} + int{tarvix.has_value()} +
                         int{stdout_format.has_value()};
  // With two sections, such as influx and stdout, closer is kFeeder, which is what Multi requires
  // of its destinations.
  const InputCloser closer = configured == 1 ? InputCloser::kSelf : InputCloser::kFeeder;
  std::vector<std::shared_ptr<Exporter>> destinations;
  if (influx) {
    destinations.push_back(NewMultiWorker(
        influx->Workers, "influx",
        [&](runtime::Channel<Shard> queue, int i) {
          return NewInflux(*influx, std::move(queue), i, manager, wg, drain_timeout);
        },
        closer, drain_timeout));
  }
  if (tarvix) {
    destinations.push_back(NewMultiWorker(
        tarvix->Workers, "tarvix",
        [&](runtime::Channel<Shard> queue, int i) {
          return NewTarvix(*tarvix, std::move(queue), i, manager, wg, drain_timeout);
        },
        closer, drain_timeout));
  }
  if (stdout_format) {
    // out is also handed to Stdout, so the end of the drain can give up a write that is stalled on
    // it.
    auto out = std::make_shared<FdStream>(STDOUT_FILENO);
    std::unique_ptr<Writer> writer;
    // Only the value "influx" picks line output; any other format gets JSON.
    if (stdout_format->Format == "influx") {
      writer = std::make_unique<InfluxWriter>(out->Stream());
    } else {
      writer = std::make_unique<JsonWriter>(out->Stream(), *logger::GetLogger());
    }
    destinations.push_back(
        std::make_shared<Stdout>(std::move(writer), wg, closer, drain_timeout, std::move(out)));
  }
  // This returns exactly when one section was configured, which matches the kSelf closer chosen
  // above.
  if (destinations.size() == 1) return destinations.front();
  if (destinations.empty()) {
    // Otherwise an operator sees nothing arrive and no reason why.
    logger::Warn("no export destination configured: records are dropped");
  }
  return std::make_shared<Multi>(std::move(destinations), drain_timeout);
}

}  // namespace zendor::exporter
