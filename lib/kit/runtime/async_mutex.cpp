/*
 * Implements AsyncMutex on a shared State: a locked flag and a FIFO queue of parked waiters, both
 * guarded by a std::mutex. LockOn takes the flag at once, or parks until Unlock hands the lock
 * over directly. Each Guard holds a share of State, so the state stays alive while any guard or
 * waiter uses it.
 */
#include "lib/kit/runtime/async_mutex.h"

#include <mutex>

#include "lib/kit/runtime/wakeup.h"

namespace zendor::kit::runtime {

struct AsyncMutex::State {
  std::mutex mu;
  bool locked = false;  // guarded by mu
  WaitQueue waiters;    // guarded by mu
};

AsyncMutex::Guard& AsyncMutex::Guard::operator=(Guard&& other) noexcept {
  // Assigning over a guard that holds the lock releases that lock first; self-assignment keeps it.
  if (this != &other) {
    Unlock();
    state_ = std::move(other.state_);
  }
  return *this;
}

void AsyncMutex::Guard::Unlock() {
  if (!state_) return;
  // Clearing state_ first makes a second Unlock, or the destructor after it, do nothing.
  std::shared_ptr<State> state = std::move(state_);
  std::lock_guard lock(state->mu);
  // The lock passes straight to the next waiter, so no newcomer can overtake it.
  if (auto next = state->waiters.ClaimFirst(WakeReason::kFired)) {
    next->wake.Resume();
  } else {
    state->locked = false;
  }
}

AsyncMutex::AsyncMutex() : state_(std::make_shared<State>()) {}

Task<AsyncMutex::Guard> AsyncMutex::Lock(Context ctx) const {
  return LockOn(state_, std::move(ctx));
}

Task<AsyncMutex::Guard> AsyncMutex::LockOn(std::shared_ptr<State> state, Context ctx) {
  // An already ended context gets an empty guard without trying for the lock.
  if (ctx.Err()) co_return Guard();
  auto waiter = std::make_shared<Waiter>();
  {
    std::lock_guard lock(state->mu);
    if (!state->locked) {
      state->locked = true;
      co_return Guard(state);
    }
    state->waiters.Push(waiter);
  }
  Task<WakeReason> parked = Park(waiter, ctx);
  WakeReason reason = co_await std::move(parked);
  // Fired means Unlock handed the lock over with locked still true, so this caller owns it now.
  if (reason == WakeReason::kFired) co_return Guard(state);
  {
    std::lock_guard lock(state->mu);
    // Woken by ctx or an abort instead: leaving the queue keeps a later Unlock from handing the
    // lock to a caller that is gone.
    state->waiters.Remove(*waiter);
  }
  if (reason == WakeReason::kAborted) ThrowAborted();
  co_return Guard();
}

}  // namespace zendor::kit::runtime
