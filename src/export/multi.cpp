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
    // The destination's task carries the labels of this one.
    runtime::StartLabeledTask(ctx, {},
                              [sub](runtime::Context ctx) { return sub->Start(ctx); });
    auto ready = sub->Ready().Wait(ctx);
    co_await std::move(ready);
  }
  ready_.Fire();
  // A batch taken before the stop still reaches every destination.
  auto [drain_ctx, end_drain] = DrainContext(ctx, runtime::RealClock(), drain_timeout_);
  for (;;) {
    auto receive = input_.Receive(ctx);
    std::optional<Batch> batch = co_await std::move(receive);
    if (!batch) break;
    for (const auto& sub : subs_) {
      auto send = sub->Input().Send(drain_ctx, *batch);
      if (co_await std::move(send) && *batch) not_handed_ += (*batch)->size();
    }
  }
  end_drain();
}

}  // namespace zendor::exporter
