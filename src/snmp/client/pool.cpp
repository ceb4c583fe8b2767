/*
 * Runs a device's SNMP requests on a fixed set of workers fed from one unbuffered command queue.
 * NewPool connects each worker in turn and starts it as a labeled task under a cancellable child
 * context, counting it in a wait group. Submit sends a command, waits on its one-slot reply
 * channel, cuts off the caller's collector and completes the raw metrics. Stop cancels the context
 * and waits until every worker has released its processor. Get, GetAll, Walk and WalkAll map
 * Submit's outcome to their reply types.
 */
#include "snmp/client/pool.h"

#include <fmt/format.h>

#include "lib/kit/runtime/task.h"
#include "lib/kit/runtime/task_registry.h"
#include "snmp/client/snmp_client.h"

namespace zendor::snmp::client {
namespace {

// Keeps the processor alive for as long as its worker runs, and counts the
// worker done only once the processor is gone.
kit::runtime::Task<void> RunWorker(std::shared_ptr<SNMPRequestProcessor> worker,
                                   kit::runtime::Context ctx, CommandQueue queue,
                                   std::string name, int instance,
                                   std::shared_ptr<kit::runtime::WaitGroup> workers) {
  auto start = worker->Start(std::move(ctx), std::move(queue), std::move(name), instance);
  co_await std::move(start);
  // The processor is released before Done, so Stop's wait ends only after every processor has been
  // destroyed.
  worker.reset();
  workers->Done();
}

}  // namespace

// Precedence is: the first error, then a context that has ended, then success. For example, no
// errors with a cancelled ctx gives Success false and the reason "context cancelled".
void SetSNMPRawMetricsResult(const kit::runtime::Context& ctx, metrics::SNMPRawMetrics& m,
                             std::chrono::nanoseconds since_queued,
                             const std::vector<kit::errors::Error>& errs) {
  m.Duration = since_queued;
  if (!errs.empty()) {
    m.Success = false;
    m.FailureReason = errs.front().Message();
  } else if (ctx.Err()) {
    m.Success = false;
    m.FailureReason = "context cancelled";
  } else {
    m.Success = true;
    m.FailureReason.clear();
  }
}

kit::runtime::Task<Pool::Outcome> Pool::Submit(CommandKind kind, std::string source,
                                               std::vector<std::string> oids,
                                               Collector collect) {
  Command cmd;
  cmd.Kind = kind;
  // Start of the Duration metric, which therefore includes the wait for a worker as well as the
  // wait for the reply.
  cmd.QueuedAt = clock_->Now();
  cmd.Metrics = std::make_shared<metrics::SNMPRawMetrics>();
  cmd.Metrics->SourceOID = source;
  cmd.OIDs = std::move(oids);
  cmd.Collect = std::make_shared<GuardedCollector>(std::move(collect));
  const auto queued_at = cmd.QueuedAt;
  // The reply channel and the guard are copied because cmd is moved into the queue below.
  auto reply_queue = cmd.Reply;
  auto guard = cmd.Collect;

  std::optional<client::Reply> reply;
  auto send = cmd_.Send(ctx_, std::move(cmd));
  // Waits until a worker takes the command, since the queue has no buffer; if the pool's context
  // ends first the send fails and no reply is awaited.
  Error send_err = co_await std::move(send);
  if (!send_err) {
    auto receive = reply_queue.Receive(ctx_);
    reply = co_await std::move(receive);
    // A reply that raced the end of the pool still counts.
    if (!reply) reply = reply_queue.TryReceive();
  }
  // The worker may still run the command: it must not reach the caller's
  // collector once the caller has returned.
  guard->CutOff();

  Outcome out;
  if (reply) {
    out.PDU = std::move(reply->PDU);
    out.Errs = std::move(reply->Errs);
    // The worker let go of the record when it replied.
    out.Metrics = std::move(*reply->Metrics);
  } else {
    // No reply means no worker took the command or the pool ended first; the metrics record is
    // then fresh and keeps only the source OID.
    out.Errs = {errShutdown};
    out.Metrics.SourceOID = std::move(source);
  }
  // Duration runs from queueing to now; ctx_ is the pool's context, so a stopped pool with no
  // errors reports "context cancelled".
  SetSNMPRawMetricsResult(ctx_, out.Metrics, clock_->Now() - queued_at, out.Errs);
  co_return out;
}

kit::runtime::Task<void> Pool::Stop() {
  cancel_();
  auto joined = workers_->Wait();
  co_await std::move(joined);
}

kit::runtime::Task<Pool::GetReply> Pool::Get(OID oid) {
  auto submit = Submit(CommandKind::Get, oid.String(), {oid.String()}, nullptr);
  Outcome out = co_await std::move(submit);
  GetReply reply{std::move(out.PDU), std::move(out.Metrics), Error()};
  // Only the first error is reported; any others are dropped. WalkAll below keeps all of them.
  if (!out.Errs.empty()) reply.Err = out.Errs.front();
  co_return reply;
}

kit::runtime::Task<Pool::Reply> Pool::GetAll(OID table, std::vector<OID> oids,
                                             Collector collect) {
  auto submit = Submit(CommandKind::GetAll, table.String(), OIDsToStrings(oids),
                       std::move(collect));
  Outcome out = co_await std::move(submit);
  Reply reply{std::move(out.Metrics), Error()};
  if (!out.Errs.empty()) reply.Err = out.Errs.front();
  co_return reply;
}

kit::runtime::Task<Pool::Reply> Pool::Walk(OID table, OID oid, Collector collect) {
  auto submit = Submit(CommandKind::Walk, table.String(), {oid.String()}, std::move(collect));
  Outcome out = co_await std::move(submit);
  Reply reply{std::move(out.Metrics), Error()};
  if (!out.Errs.empty()) reply.Err = out.Errs.front();
  co_return reply;
}

kit::runtime::Task<Pool::WalkAllReply> Pool::WalkAll(OID table, std::vector<OID> oids,
                                                     Collector collect) {
  auto submit = Submit(CommandKind::WalkAll, table.String(), OIDsToStrings(oids),
                       std::move(collect));
  Outcome out = co_await std::move(submit);
  co_return WalkAllReply{std::move(out.Metrics), std::move(out.Errs)};
}

kit::runtime::Task<kit::errors::Result<std::shared_ptr<Pool>>> NewPool(
    kit::runtime::Context ctx, config::snmp_client::Config config, const Creator& creator,
    const kit::runtime::Clock& clock, std::shared_ptr<metrics::ProbeMetricsUpdates> metrics,
    std::string name, std::string override_role) {
  // Capacity 0: each Send waits for a worker's Receive.
  CommandQueue queue(0);
  // Checked before any worker connects.
  if (config.Workers <= 0) {
    co_return tl::unexpected(kit::errors::New("worker count must be greater than zero"));
  }
  const std::string role = override_role.empty() ? "snmp-client" : override_role;
  auto [pool_ctx, cancel] = kit::runtime::WithCancel(ctx);
  auto workers = std::make_shared<kit::runtime::WaitGroup>();
  // Workers connect one after another; at the first failure its error is returned and no pool is
  // made.
  for (int i = 0; i < config.Workers; ++i) {
    auto make = creator.NewClient(pool_ctx, config, metrics, config.Logger, clock);
    ProcessorResult processor = co_await std::move(make);
    if (!processor) co_return tl::unexpected(processor.error());
    std::shared_ptr<SNMPRequestProcessor> worker = std::move(*processor);
    // Counted before the task starts, so a Wait cannot end before this worker's Done.
    workers->Add();
    // The task holds the processor only until it runs the worker.
    kit::runtime::StartLabeledTask(
        pool_ctx,
        {{"role", role},
         {"device", name},
         {"worker", fmt::format("{}/{}", i + 1, config.Workers)},
         {"origin", "Pool.NewPool"}},
        [worker = std::move(worker), queue, name, i,
         workers](kit::runtime::Context task_ctx) mutable {
          return RunWorker(std::move(worker), std::move(task_ctx), queue, name, i, workers);
        });
  }
  co_return std::make_shared<Pool>(std::move(pool_ctx), std::move(cancel), std::move(queue),
                                   clock, std::move(workers));
}

}  // namespace zendor::snmp::client
