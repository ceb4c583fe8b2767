#include "export/multi_worker_exporter.h"

#include "export/drain.h"
#include "lib/kit/runtime/task.h"
#include "lib/kit/runtime/task_registry.h"
#include "logger/process.h"

namespace zendor::exporter {

namespace errors = kit::errors;
namespace runtime = kit::runtime;

MultiWorkerExporter::MultiWorkerExporter(std::vector<std::unique_ptr<ClientWorker>> workers,
                                         std::vector<runtime::Channel<Shard>> queues,
                                         std::chrono::nanoseconds drain_timeout)
    : queues_(std::move(queues)),
      workers_(std::move(workers)),
      endpoint_(workers_.front()->GetEndpoint()),
      drain_timeout_(drain_timeout) {}

runtime::Task<void> MultiWorkerExporter::Start(runtime::Context ctx) {
  for (std::size_t i = 0; i < workers_.size(); ++i) {
    ClientWorker* worker = workers_[i].get();
    logger::Infof("Starting exporter #{}", i);
    runtime::StartLabeledTask(
        ctx,
        {{"role", std::string(worker->Kind()) + "-worker-" + std::to_string(i)},
         {"origin", "MultiWorkerExporter.Start"}},
        [worker](runtime::Context ctx) { return worker->Start(ctx); });
    auto ready = worker->Ready().Wait(ctx);
    co_await std::move(ready);
  }
  ready_.Fire();
  runtime::StartLabeledTask(
      ctx, {{"role", "MultiWorkerExporter.run"}, {"origin", "MultiWorkerExporter.Start"}},
      [this](runtime::Context ctx) { return Run(ctx); });
}

runtime::Task<void> MultiWorkerExporter::Run(runtime::Context ctx) {
  auto [drain_ctx, end_drain] = DrainContext(ctx, runtime::RealClock(), drain_timeout_);
  for (;;) {
    auto receive = input_.Receive(ctx);
    std::optional<Batch> batch = co_await std::move(receive);
    if (!batch) break;
    auto send = Send(drain_ctx, *batch);
    co_await std::move(send);
  }
  // Batches handed over before the stop still reach their workers, which
  // write them before their clients' final flush.
  while (std::optional<Batch> batch = input_.TryReceive()) {
    auto send = Send(drain_ctx, *batch);
    co_await std::move(send);
  }
  for (const auto& queue : queues_) queue.Close();
  end_drain();
}

runtime::Task<void> MultiWorkerExporter::Send(runtime::Context ctx, const Batch& batch) {
  if (batch == nullptr || batch->empty()) co_return;
  std::vector<Shard> shards = Split(batch, queues_.size());
  for (std::size_t i = 0; i < shards.size(); ++i) {
    const std::size_t records = shards[i].Records.size();
    auto send = queues_[i].Send(ctx, std::move(shards[i]));
    errors::Error err = co_await std::move(send);
    if (err) LogAbandoned(workers_[i]->Kind(), static_cast<int>(i), records);
  }
}

}  // namespace zendor::exporter
