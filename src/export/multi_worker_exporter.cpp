#include "export/multi_worker_exporter.h"

#include "export/drain.h"
#include "lib/kit/runtime/task.h"
#include "lib/kit/runtime/task_registry.h"
#include "logger/process.h"

namespace zendor::exporter {

namespace errors = kit::errors;
namespace runtime = kit::runtime;

MultiWorkerExporter::MultiWorkerExporter(std::vector<std::shared_ptr<ClientWorker>> workers,
                                         std::vector<runtime::Channel<Shard>> queues,
                                         std::chrono::nanoseconds drain_timeout)
    : queues_(std::move(queues)),
      workers_(std::move(workers)),
      endpoint_(workers_.front()->GetEndpoint()),
      kind_(workers_.front()->Kind()),
      drain_timeout_(drain_timeout) {}

std::size_t MultiWorkerExporter::Undelivered() const {
  std::size_t records = 0;
  for (const auto& worker : workers_) records += worker->Undelivered();
  return records + abandoned_->load();
}

runtime::Task<void> MultiWorkerExporter::Start(runtime::Context ctx) {
  for (std::size_t i = 0; i < workers_.size(); ++i) {
    logger::Infof("Starting exporter #{}", i);
    runtime::StartLabeledTask(
        ctx,
        {{"role", kind_ + "-worker-" + std::to_string(i)},
         {"origin", "MultiWorkerExporter.Start"}},
        [worker = workers_[i]](runtime::Context ctx) { return worker->Start(ctx); });
    auto ready = workers_[i]->Ready().Wait(ctx);
    co_await std::move(ready);
  }
  ready_.Fire();
  runtime::StartLabeledTask(
      ctx, {{"role", "MultiWorkerExporter.run"}, {"origin", "MultiWorkerExporter.Start"}},
      [input = input_, queues = queues_, kind = kind_, drain_timeout = drain_timeout_,
       fed_by_multi = fed_by_multi_, abandoned = abandoned_](runtime::Context ctx) {
        return Run(ctx, input, queues, kind, drain_timeout, fed_by_multi, abandoned);
      });
}

runtime::Task<void> MultiWorkerExporter::Run(runtime::Context ctx, runtime::Channel<Batch> input,
                                             std::vector<runtime::Channel<Shard>> queues,
                                             std::string kind,
                                             std::chrono::nanoseconds drain_timeout,
                                             bool fed_by_multi, Count abandoned) {
  auto [drain_ctx, end_drain] = DrainContext(ctx, runtime::RealClock(), drain_timeout);
  // By worker, the records not handed to it.
  std::vector<std::size_t> given_up(queues.size(), 0);
  auto run = Pump(ctx, drain_ctx, input, queues, given_up);
  co_await std::move(run);
  // Batches handed over before the stop, and those a Multi feeding it hands
  // on until it closes the queue, still reach their workers, which write
  // them before their clients' final flush. The reporters' sends end with
  // the stop. A batch handed over after the close fails to send and is its
  // sender's to count.
  if (!fed_by_multi) input.Close();
  auto drain = Pump(drain_ctx, drain_ctx, input, queues, given_up);
  co_await std::move(drain);
  // Past the drain's limit: what is still queued is given up.
  input.Close();
  while (std::optional<Batch> batch = input.TryReceive()) {
    auto send = Send(drain_ctx, *batch, queues, given_up);
    co_await std::move(send);
  }
  for (std::size_t i = 0; i < queues.size(); ++i) {
    if (given_up[i] == 0) continue;
    LogAbandoned(kind, static_cast<int>(i), given_up[i]);
    *abandoned += given_up[i];
  }
  // Counted first: a worker's final flush ends its part of the count.
  for (const auto& queue : queues) queue.Close();
  end_drain();
}

runtime::Task<void> MultiWorkerExporter::Pump(runtime::Context receive_ctx,
                                              runtime::Context send_ctx,
                                              runtime::Channel<Batch> input,
                                              const std::vector<runtime::Channel<Shard>>& queues,
                                              std::vector<std::size_t>& given_up) {
  for (;;) {
    auto receive = input.Receive(receive_ctx);
    std::optional<Batch> batch = co_await std::move(receive);
    if (!batch) co_return;
    auto send = Send(send_ctx, *batch, queues, given_up);
    co_await std::move(send);
  }
}

runtime::Task<void> MultiWorkerExporter::Send(runtime::Context ctx, const Batch& batch,
                                              const std::vector<runtime::Channel<Shard>>& queues,
                                              std::vector<std::size_t>& given_up) {
  if (batch == nullptr || batch->empty()) co_return;
  std::vector<Shard> shards = Split(batch, queues.size());
  for (std::size_t i = 0; i < shards.size(); ++i) {
    const std::size_t records = shards[i].Records.size();
    auto send = queues[i].Send(ctx, std::move(shards[i]));
    errors::Error err = co_await std::move(send);
    if (err) given_up[i] += records;
  }
}

}  // namespace zendor::exporter
