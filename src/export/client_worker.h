#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "config/main/main_config.h"
#include "export/ledger.h"
#include "export/shard.h"
#include "influx/client.h"
#include "lib/kit/runtime/channel.h"
#include "lib/kit/runtime/clock.h"
#include "lib/kit/runtime/signal.h"
#include "lib/kit/runtime/wait_group.h"
#include "logger/logger.h"

namespace zendor::kit::metrics {
class Manager;
}
namespace zendor::metrics {
struct GlobalReportingMetrics;
}

namespace zendor::exporter {

// One worker of a destination written through its own write client.
//
// At a stop it keeps handing queued shards to the client until its queue
// is closed and empty, within the drain timeout, and only then lets the
// client make its final flush; records still queued at the deadline are
// counted in a warning, and so are the records the client gave up on.
//
// Own it by shared_ptr: the tasks it starts hold it.
class ClientWorker : public std::enable_shared_from_this<ClientWorker> {
 public:
  virtual ~ClientWorker() = default;

  std::string GetEndpoint() const { return client_->GetEndpoint(); }
  kit::runtime::Signal Ready() const { return ready_; }
  // "influx" or "tarvix".
  virtual std::string_view Kind() const = 0;
  // Returns once ctx has ended and the queue is drained or given up.
  kit::runtime::Task<void> Start(kit::runtime::Context ctx);
  // Counts its losses in the books of its destination; called before Start.
  void KeepBooks(std::shared_ptr<Ledger> books) { books_ = std::move(books); }
  // The records its client's destination acknowledged so far.
  std::size_t Acknowledged() const { return client_->Acknowledged(); }

 protected:
  ClientWorker(std::shared_ptr<influx::Client> client, kit::runtime::Channel<Shard> input,
               int instance, kit::runtime::WaitGroup& wg, logger::Logger log,
               std::chrono::nanoseconds drain_timeout)
      : client_(std::move(client)), input_(std::move(input)), instance_(instance), wg_(wg),
        log_(std::move(log)), drain_timeout_(drain_timeout) {}

  // The origin label of the worker's tasks.
  virtual std::string_view Origin() const = 0;
  virtual void LogStart() const = 0;
  virtual void OnClientError(const kit::errors::Error& err) const = 0;
  // Gives the client's error when the shard was not handed over.
  virtual kit::runtime::Task<kit::errors::Error> Write(kit::runtime::Context ctx,
                                                       const Shard& shard) = 0;

  std::shared_ptr<influx::Client> client_;
  kit::runtime::Channel<Shard> input_;
  const int instance_;
  kit::runtime::Signal ready_;
  kit::runtime::WaitGroup& wg_;
  logger::Logger log_;

 private:
  kit::runtime::Task<void> ForwardErrors(kit::runtime::Context ctx);

  const std::chrono::nanoseconds drain_timeout_;
  std::shared_ptr<Ledger> books_ = std::make_shared<Ledger>();
};

// An InfluxDB worker: skips empty shards, reports client errors and counts
// the records it writes by measurement.
class Influx final : public ClientWorker {
 public:
  std::string_view Kind() const override { return "influx"; }

 private:
  friend std::unique_ptr<Influx> NewInflux(const config::Influx&, kit::runtime::Channel<Shard>,
                                           int, const kit::metrics::Manager&,
                                           kit::runtime::WaitGroup&, std::chrono::nanoseconds);
  using ClientWorker::ClientWorker;

  std::string_view Origin() const override { return "Influx.Start"; }
  void LogStart() const override;
  void OnClientError(const kit::errors::Error& err) const override;
  kit::runtime::Task<kit::errors::Error> Write(kit::runtime::Context ctx,
                                               const Shard& shard) override;

  std::shared_ptr<metrics::GlobalReportingMetrics> metrics_;
};

// A backend worker: passes every shard on, logs client errors.
class Tarvix final : public ClientWorker {
 public:
  std::string_view Kind() const override { return "tarvix"; }

 private:
  friend std::unique_ptr<Tarvix> NewTarvix(const config::Tarvix&, kit::runtime::Channel<Shard>,
                                           int, const kit::metrics::Manager&,
                                           kit::runtime::WaitGroup&, std::chrono::nanoseconds);
  using ClientWorker::ClientWorker;

  std::string_view Origin() const override { return "Tarvix.Start"; }
  void LogStart() const override;
  void OnClientError(const kit::errors::Error& err) const override;
  kit::runtime::Task<kit::errors::Error> Write(kit::runtime::Context ctx,
                                               const Shard& shard) override;
};

// InfluxDB worker `instance` on its queue, writing with the settings'
// endpoint, token, organization, bucket and headers.
std::unique_ptr<Influx> NewInflux(const config::Influx& settings,
                                  kit::runtime::Channel<Shard> input, int instance,
                                  const kit::metrics::Manager& manager,
                                  kit::runtime::WaitGroup& wg,
                                  std::chrono::nanoseconds drain_timeout);

// Backend worker `instance` on its queue, writing to the backend's metrics
// endpoint.
std::unique_ptr<Tarvix> NewTarvix(const config::Tarvix& settings,
                                  kit::runtime::Channel<Shard> input, int instance,
                                  const kit::metrics::Manager& manager,
                                  kit::runtime::WaitGroup& wg,
                                  std::chrono::nanoseconds drain_timeout);

}  // namespace zendor::exporter
