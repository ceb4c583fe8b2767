/*
 * Fans one input channel of batches out to several destinations, each with its own store and
 * exporter. Start launches each exporter and waits until it is ready. It then starts one Feed task
 * per destination, which moves batches from that destination's store into the exporter's input,
 * and one task that logs store drops at intervals. The main loop counts each incoming batch, sizes
 * the store bounds from the incoming rate, enters the batch in each destination's ledger and
 * pushes it into each store. When the input ends, the stores close, and each Feed drains its
 * store, counts what was left and closes the exporter's input.
 */
#include "export/multi.h"

#include <algorithm>

#include "export/drain_loop.h"
#include "lib/kit/gotext/time.h"
#include "lib/kit/runtime/task.h"
#include "lib/kit/runtime/task_registry.h"
#include "logger/process.h"

namespace zendor::exporter {

namespace runtime = kit::runtime;

runtime::Task<void> Multi::Feed(runtime::Context ctx, std::shared_ptr<Destination> destination,
                                std::chrono::nanoseconds drain_timeout) {
  // drain_ctx bounds the sends made while draining; end_drain runs only after the queue has
  // closed.
  auto [drain_ctx, end_drain] = DrainContext(ctx, runtime::RealClock(), drain_timeout);
  const runtime::Channel<Batch> queue = destination->exporter->Input();
  std::size_t abandoned = 0;
  auto drain = TakeUntilDrained(
      ctx, drain_ctx, destination->store, InputCloser::kFeeder,
      [send_ctx = drain_ctx, &queue, &abandoned](Batch batch,
                                                 Taken taken) -> runtime::Task<void> {
        // A null batch counts as zero records.
        const std::size_t records = batch ? batch->size() : 0;
        // Left-over batches are not sent, and a batch whose send fails is also counted as
        // abandoned.
        if (taken != Taken::kLeftOver) {
          auto send = queue.Send(send_ctx, std::move(batch));
          kit::errors::Error err = co_await std::move(send);
          if (!err) co_return;
        }
        abandoned += records;
      },
      [](std::size_t) {});
  co_await std::move(drain);
  // This last drop report runs before the queue closes, so those losses are still counted.
  destination->LogDropped();
  // Lost returns false after a give-up, which already counted these records, so they are not named
  // twice.
  if (abandoned > 0 && destination->exporter->Books()->Lost(abandoned)) {
    LogLeftInStore(destination->exporter->GetEndpoint(), abandoned);
  }
  // Counted first: the destination's final flush ends its part of the count.
  queue.Close();
  end_drain();
}

// Each interval, every destination reports its store drops; a failed sleep ends the loop.
runtime::Task<void> Multi::LogDropsEveryInterval(
    runtime::Context ctx, const runtime::Clock& clock,
    std::vector<std::shared_ptr<Destination>> destinations) {
  for (;;) {
    auto sleep = clock.Sleep(ctx, kDropLogInterval);
    kit::errors::Error err = co_await std::move(sleep);
    if (err) co_return;
    for (const auto& destination : destinations) destination->LogDropped();
  }
}

void Multi::Destination::LogDropped() {
  const Store::Dropped dropped = store.TakeDropped();
  // Nothing is logged when there were no drops, or once the ledger has given up.
  if (dropped.records == 0 || !exporter->Books()->Lost(dropped.records)) return;
  LogPushedOut(exporter->GetEndpoint(), dropped.records,
               kit::gotext::FormatRFC3339Nano(kit::gotext::InUTC(
                   std::chrono::time_point_cast<std::chrono::nanoseconds>(dropped.since))));
}

Multi::Multi(std::vector<std::shared_ptr<Exporter>> subs, std::chrono::nanoseconds drain_timeout,
             const runtime::Clock& clock)
    : drain_timeout_(drain_timeout), clock_(clock) {
  // One destination per sub-exporter, in the given order.
  for (auto& sub : subs) {
    destinations_.push_back(std::make_shared<Destination>());
    destinations_.back()->exporter = std::move(sub);
  }
}

std::string Multi::GetEndpoint() const {
  std::string endpoints;
  for (const auto& destination : destinations_) {
    // E.g. two endpoints a and b give "a,b".
    if (!endpoints.empty()) endpoints += ',';
    endpoints += destination->exporter->GetEndpoint();
  }
  return endpoints;
}

std::size_t Multi::Undelivered() const {
  std::size_t records = 0;
  for (const auto& destination : destinations_) {
    // Sums each ledger's lost and given-up records.
    records += destination->exporter->Books()->Counted();
  }
  return records;
}

void Multi::GiveUpHeld() {
  for (const auto& destination : destinations_) destination->exporter->GiveUpHeld();
}

Store::Bounds Multi::Bounds(runtime::Clock::TimePoint now) const {
  const double per_second = incoming_.PerSecond(now).value_or(0);
  // An unknown rate counts as 0. E.g. a rate of 500 with a kStoreTime count of 60 gives 30000,
  // used only if that is above kStoreRecords. The byte bound stays fixed.
  const auto minute = static_cast<std::size_t>(per_second * kStoreTime.count());
  return {std::max(kStoreRecords, minute), kStoreBytes};
}

runtime::Task<void> Multi::Start(runtime::Context ctx) {
  for (const auto& destination : destinations_) {
    // The destination's task carries the labels of this one.
    runtime::StartLabeledTask(ctx, {}, [sub = destination->exporter](runtime::Context ctx) {
      return sub->Start(ctx);
    });
    // Exporters start one after another, each awaited until it is ready before the next.
    auto ready = destination->exporter->Ready().Wait(ctx);
    co_await std::move(ready);
  }
  for (const auto& destination : destinations_) {
    runtime::StartLabeledTask(
        ctx, {{"role", "export-store"}, {"origin", "Multi.Start"}},
        [destination, drain_timeout = drain_timeout_](runtime::Context ctx) {
          return Feed(ctx, destination, drain_timeout);
        });
  }
  if (!destinations_.empty()) {
    runtime::StartLabeledTask(
        ctx, {{"role", "export-drop-log"}, {"origin", "Multi.Start"}},
        [&clock = clock_, destinations = destinations_](runtime::Context ctx) {
          return LogDropsEveryInterval(ctx, clock, destinations);
        });
  }
  // Ready fires only after every destination task has been launched.
  ready_.Fire();
  for (;;) {
    auto receive = input_.Receive(ctx);
    std::optional<Batch> batch = co_await std::move(receive);
    // An empty optional means the input closed.
    if (!batch) break;
    const auto now = clock_.Now();
    // A null batch counts as zero records but is still pushed.
    const std::size_t records = *batch ? (*batch)->size() : 0;
    incoming_.Count(now, records);
    const Store::Bounds bounds = Bounds(now);
    for (const auto& destination : destinations_) {
      // Counted first: the destination may write it out at once. The stores
      // close only once this loop has ended.
      destination->exporter->Books()->Took(records);
      // Every store gets the same batch, bounds and time.
      destination->store.Push(*batch, bounds, now);
    }
  }
  // Nothing more comes in: each store hands on what it holds.
  for (const auto& destination : destinations_) destination->store.Close();
}

}  // namespace zendor::exporter
