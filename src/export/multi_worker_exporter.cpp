/*
 * Runs one destination spread over several workers. Start starts each worker and waits until it is
 * ready before starting the next, fires Ready, then starts Run as a task of its own. Run takes
 * batches from the input until the drain ends, splits each one into one shard per worker queue,
 * and sends each shard to its queue. For each worker it counts the records whose send returned an
 * error. Afterwards it logs those losses, closes every worker queue and ends the drain. The
 * workers, the loop and GiveUpHeld all share the one ledger from Books().
 */
#include "export/multi_worker_exporter.h"

#include "export/drain_loop.h"
#include "lib/kit/runtime/task.h"
#include "lib/kit/runtime/task_registry.h"
#include "logger/process.h"

namespace zendor::exporter {

namespace errors = kit::errors;
namespace runtime = kit::runtime;

// endpoint_ and kind_ are read from workers_.front(), so workers must not be empty. This works
// because workers_ is declared before them and is therefore moved in first.
MultiWorkerExporter::MultiWorkerExporter(std::vector<std::shared_ptr<ClientWorker>> workers,
                                         std::vector<runtime::Channel<Shard>> queues,
                                         InputCloser closer,
                                         std::chrono::nanoseconds drain_timeout)
    : queues_(std::move(queues)),
      workers_(std::move(workers)),
      endpoint_(workers_.front()->GetEndpoint()),
      kind_(workers_.front()->Kind()),
      closer_(closer),
      drain_timeout_(drain_timeout) {
  // Every worker keeps this exporter's ledger, so Undelivered and GiveUpHeld see the whole
  // destination in one count.
  for (const auto& worker : workers_) worker->KeepBooks(Books());
}

void MultiWorkerExporter::GiveUpHeld() {
  std::size_t acknowledged = 0;
  for (const auto& worker : workers_) acknowledged += worker->Acknowledged();
  // The ledger is handed the sum of every worker's acknowledged records, and the held count it
  // returns is logged only when above zero.
  const std::size_t held = Books()->GiveUp(acknowledged);
  if (held > 0) LogHeldAtDeadline(endpoint_, held);
}

runtime::Task<void> MultiWorkerExporter::Start(runtime::Context ctx) {
  for (std::size_t i = 0; i < workers_.size(); ++i) {
    logger::Infof("Starting exporter #{}", i);
    // Workers start in index order, and i names each one in its role label: kind influx with i 2
    // gives influx-worker-2.
    runtime::StartLabeledTask(
        ctx,
        {{"role", kind_ + "-worker-" + std::to_string(i)},
         {"origin", "MultiWorkerExporter.Start"}},
        [worker = workers_[i]](runtime::Context ctx) { return worker->Start(ctx); });
    auto ready = workers_[i]->Ready().Wait(ctx);
    // Each worker's Ready is awaited before the next one starts, so ready_ fires only once all of
    // them are ready.
    co_await std::move(ready);
  }
  ready_.Fire();
  // The loop captures copies of the channels, strings, settings and ledger pointer rather than
  // this, so it can outlive the exporter.
  runtime::StartLabeledTask(
      ctx, {{"role", "MultiWorkerExporter.run"}, {"origin", "MultiWorkerExporter.Start"}},
      [input = input_, queues = queues_, endpoint = endpoint_, kind = kind_, closer = closer_,
       drain_timeout = drain_timeout_, books = Books()](runtime::Context ctx) {
        return Run(ctx, input, queues, endpoint, kind, closer, drain_timeout, books);
      });
}

runtime::Task<void> MultiWorkerExporter::Run(runtime::Context ctx, runtime::Channel<Batch> input,
                                             std::vector<runtime::Channel<Shard>> queues,
                                             std::string endpoint, std::string kind,
                                             InputCloser closer,
                                             std::chrono::nanoseconds drain_timeout,
                                             std::shared_ptr<Ledger> books) {
  // end_drain is called only as Run's last step, after every worker queue is closed.
  auto [drain_ctx, end_drain] = DrainContext(ctx, runtime::RealClock(), drain_timeout);
  // By worker, the records not handed to it.
  std::vector<std::size_t> given_up(queues.size(), 0);
  // Batches handed over before the stop, and those a Multi feeding it hands
  // on until it closes the queue, still reach their workers, which write
  // them before their clients' final flush. Past the drain's limit what is
  // still queued is given up.
  const CountedInput counted(input, books, closer);
  // Every send runs under drain_ctx, so a worker queue that stays full holds the loop only within
  // the drain's bound.
  auto drain = TakeUntilDrained(
      ctx, drain_ctx, counted, closer,
      [send_ctx = drain_ctx, &queues, &given_up](Batch batch, Taken) {
        return Send(send_ctx, std::move(batch), queues, given_up);
      },
      [](std::size_t) {});
  co_await std::move(drain);
  for (std::size_t i = 0; i < queues.size(); ++i) {
    // A worker's given-up records are logged only when books->Lost accepts them.
    if (given_up[i] > 0 && books->Lost(given_up[i])) {
      LogAbandoned(endpoint, kind, static_cast<int>(i), given_up[i]);
    }
  }
  // Counted first: a worker's final flush ends its part of the count.
  for (const auto& queue : queues) queue.Close();
  end_drain();
}

runtime::Task<void> MultiWorkerExporter::Send(runtime::Context ctx, Batch batch,
                                              const std::vector<runtime::Channel<Shard>>& queues,
                                              std::vector<std::size_t>& given_up) {
  if (batch == nullptr || batch->empty()) co_return;
  // Split returns exactly one shard per queue, empty ones included, so shards[i] always goes to
  // queues[i].
  std::vector<Shard> shards = Split(batch, queues.size());
  for (std::size_t i = 0; i < shards.size(); ++i) {
    // The count is read before the shard is moved into the send.
    const std::size_t records = shards[i].Records.size();
    auto send = queues[i].Send(ctx, std::move(shards[i]));
    errors::Error err = co_await std::move(send);
    if (err) given_up[i] += records;
  }
}

}  // namespace zendor::exporter
