#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "export/client_worker.h"
#include "export/drain.h"
#include "export/exporter.h"

namespace zendor::exporter {

// A destination with several workers. Records are spread over the workers
// by their device-id hash, so that one device's records always take the same
// worker and connection.
class MultiWorkerExporter final : public Exporter {
 public:
  // queues[i] is the input of workers[i]; closer ends Input() at a stop.
  MultiWorkerExporter(std::vector<std::shared_ptr<ClientWorker>> workers,
                      std::vector<kit::runtime::Channel<Shard>> queues, InputCloser closer,
                      std::chrono::nanoseconds drain_timeout);

  std::string GetEndpoint() const override { return endpoint_; }
  kit::runtime::Channel<Batch> Input() const override { return input_; }
  kit::runtime::Signal Ready() const override { return ready_; }
  // Starts the workers one after the other, then the sharding loop, and
  // returns. The tasks hold what they use: the exporter may go before they end.
  kit::runtime::Task<void> Start(kit::runtime::Context ctx) override;
  // The workers' together, the records the sharding loop could not hand
  // to a worker at the stop, and what a Multi feeding it lost of its records.
  std::size_t Undelivered() const override { return Books()->Counted(); }
  void GiveUpHeld() override;

 private:
  static kit::runtime::Task<void> Run(kit::runtime::Context ctx,
                                      kit::runtime::Channel<Batch> input,
                                      std::vector<kit::runtime::Channel<Shard>> queues,
                                      std::string endpoint, std::string kind, InputCloser closer,
                                      std::chrono::nanoseconds drain_timeout,
                                      std::shared_ptr<Ledger> books);
  // Adds to given_up[i] the records of the shard worker i did not take.
  static kit::runtime::Task<void> Send(kit::runtime::Context ctx, Batch batch,
                                       const std::vector<kit::runtime::Channel<Shard>>& queues,
                                       std::vector<std::size_t>& given_up);

  kit::runtime::Channel<Batch> input_{kQueueSize};
  std::vector<kit::runtime::Channel<Shard>> queues_;
  std::vector<std::shared_ptr<ClientWorker>> workers_;
  const std::string endpoint_;
  // The workers' Kind.
  const std::string kind_;
  kit::runtime::Signal ready_;
  const InputCloser closer_;
  const std::chrono::nanoseconds drain_timeout_;
};

}  // namespace zendor::exporter
