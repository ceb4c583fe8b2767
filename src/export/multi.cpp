#include "export/multi.h"

#include "export/drain.h"
#include "lib/kit/runtime/task.h"
#include "lib/kit/runtime/task_registry.h"

namespace zendor::exporter {

namespace runtime = kit::runtime;

Multi::Multi(std::vector<std::shared_ptr<Exporter>> subs)
    : subs_(std::move(subs)), lost_(subs_.size()) {}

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
  for (const auto& lost : lost_) records += lost.load();
  return records;
}

runtime::Task<void> Multi::Start(runtime::Context ctx) {
  for (const auto& sub : subs_) {
    // The destination's task carries the labels of this one.
    runtime::StartLabeledTask(ctx, {},
                              [sub](runtime::Context ctx) { return sub->Start(ctx); });
    auto ready = sub->Ready().Wait(ctx);
    co_await std::move(ready);
  }
  ready_.Fire();
  for (;;) {
    auto receive = input_.Receive(ctx);
    std::optional<Batch> batch = co_await std::move(receive);
    if (!batch) break;
    for (std::size_t i = 0; i < subs_.size(); ++i) Offer(i, *batch);
  }
  // Nothing more is handed on: each destination drains what it holds.
  for (const auto& sub : subs_) sub->Input().Close();
}

void Multi::Offer(std::size_t i, const Batch& batch) {
  const runtime::Channel<Batch> queue = subs_[i]->Input();
  // The Multi is the queue's only sender, so each batch pushed out makes
  // room unless the queue is closed.
  while (!queue.TrySend(batch)) {
    std::optional<Batch> oldest = queue.TryReceive();
    if (!oldest) {
      Lose(i, batch);
      return;
    }
    Lose(i, *oldest);
  }
}

void Multi::Lose(std::size_t i, const Batch& batch) {
  const std::size_t records = batch ? batch->size() : 0;
  LogPushedOut(subs_[i]->GetEndpoint(), records);
  lost_[i] += records;
}

}  // namespace zendor::exporter
