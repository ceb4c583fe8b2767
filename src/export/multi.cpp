#include "export/multi.h"

#include "export/drain.h"
#include "lib/kit/runtime/clock.h"
#include "lib/kit/runtime/task.h"
#include "lib/kit/runtime/task_registry.h"

namespace zendor::exporter {

namespace runtime = kit::runtime;

std::string Multi::GetEndpoint() const {
  std::string endpoints;
  for (const auto& sub : subs_) {
    if (!endpoints.empty()) endpoints += ',';
    endpoints += sub->GetEndpoint();
  }
  return endpoints;
}

std::size_t Multi::Undelivered() const {
  std::size_t records = 0;
  for (const auto& sub : subs_) records += sub->Undelivered();
  return records + not_handed_.load();
}

runtime::Task<void> Multi::Start(runtime::Context ctx) {
  for (const auto& sub : subs_) {
    sub->FedByMulti();
    // The destination's task carries the labels of this one.
    runtime::StartLabeledTask(ctx, {},
                              [sub](runtime::Context ctx) { return sub->Start(ctx); });
    auto ready = sub->Ready().Wait(ctx);
    co_await std::move(ready);
  }
  ready_.Fire();
  // A batch taken before the stop still reaches every destination that takes
  // it within the drain's limit.
  auto [drain_ctx, end_drain] = DrainContext(ctx, runtime::RealClock(), drain_timeout_);
  std::vector<std::size_t> abandoned(subs_.size(), 0);
  for (;;) {
    auto receive = input_.Receive(ctx);
    std::optional<Batch> batch = co_await std::move(receive);
    if (!batch) break;
    auto hand_on = HandOn(drain_ctx, *batch, abandoned);
    co_await std::move(hand_on);
  }
  for (std::size_t i = 0; i < subs_.size(); ++i) {
    if (abandoned[i] == 0) continue;
    LogNotHandedOn(subs_[i]->GetEndpoint(), abandoned[i]);
    not_handed_ += abandoned[i];
  }
  // Counted first: a destination's final drain ends its part of the count.
  for (const auto& sub : subs_) sub->Input().Close();
  end_drain();
}

runtime::Task<void> Multi::HandOn(runtime::Context ctx, const Batch& batch,
                                  std::vector<std::size_t>& abandoned) const {
  std::vector<std::size_t> waiting;
  for (std::size_t i = 0; i < subs_.size(); ++i) {
    if (!subs_[i]->Input().TrySend(batch)) waiting.push_back(i);
  }
  for (std::size_t i : waiting) {
    auto send = subs_[i]->Input().Send(ctx, batch);
    if (co_await std::move(send) && batch) abandoned[i] += batch->size();
  }
}

}  // namespace zendor::exporter
