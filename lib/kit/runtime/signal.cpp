#include "lib/kit/runtime/signal.h"

#include <mutex>

#include "lib/kit/runtime/task.h"
#include "lib/kit/runtime/wakeup.h"

namespace zendor::kit::runtime {

struct Signal::State {
  std::mutex mu;
  bool fired = false;  // guarded by mu
  WaitQueue waiters;   // guarded by mu
};

namespace {

Task<bool> WaitOnSignal(std::shared_ptr<Signal::State> state, Context ctx) {
  auto waiter = std::make_shared<Waiter>();
  {
    std::lock_guard lock(state->mu);
    if (state->fired) co_return true;
    if (ctx.Err()) co_return false;
    state->waiters.Push(waiter);
  }
  Task<WakeReason> parked = Park(waiter, ctx);
  WakeReason reason = co_await std::move(parked);
  if (reason == WakeReason::kFired) co_return true;
  {
    std::lock_guard lock(state->mu);
    state->waiters.Remove(*waiter);
  }
  if (reason == WakeReason::kAborted) ThrowAborted();
  co_return false;
}

}  // namespace

Signal::Signal() : state_(std::make_shared<State>()) {}

void Signal::Fire() const {
  // A waiter woken here may run on another loop at once and drop the last
  // handle to this signal, this one included: hold the state until done.
  const std::shared_ptr<State> state = state_;
  std::lock_guard lock(state->mu);
  if (state->fired) return;
  state->fired = true;
  state->waiters.FireAll(WakeReason::kFired);
}

bool Signal::Fired() const {
  std::lock_guard lock(state_->mu);
  return state_->fired;
}

Task<bool> Signal::Wait(Context ctx) const { return WaitOnSignal(state_, std::move(ctx)); }

}  // namespace zendor::kit::runtime
