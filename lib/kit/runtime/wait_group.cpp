/*
 * Counts outstanding work under one mutex and wakes every waiter when the count reaches zero,
 * whether it is a coroutine parked in the WaitQueue through Wait or a plain thread blocked on the
 * condition variable through WaitBlocking. Waiters hold State through a shared_ptr, so they stay
 * valid if the WaitGroup itself is destroyed.
 */
#include "lib/kit/runtime/wait_group.h"

#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include "lib/kit/runtime/clock.h"
#include "lib/kit/runtime/task.h"
#include "lib/kit/runtime/wakeup.h"

namespace zendor::kit::runtime {

struct WaitGroup::State {
  std::mutex mu;
  std::condition_variable zero;  // for WaitBlocking
  long count = 0;                // guarded by mu
  WaitQueue waiters;             // guarded by mu
};

namespace {

Task<void> WaitOnGroup(std::shared_ptr<WaitGroup::State> state) {
  auto waiter = std::make_shared<Waiter>();
  {
    std::lock_guard lock(state->mu);
    // Checked under the lock that Add fires under, so a waiter never joins the queue after the
    // last FireAll and then sleeps for ever.
    if (state->count == 0) co_return;
    state->waiters.Push(waiter);
  }
  Task<WakeReason> parked = Park(waiter, Background());
  WakeReason reason = co_await std::move(parked);
  // Any other reason means no FireAll popped this waiter, so it may still be queued and is taken
  // off before throwing.
  if (reason == WakeReason::kFired) co_return;
  {
    std::lock_guard lock(state->mu);
    state->waiters.Remove(*waiter);
  }
  ThrowAborted();
}

}  // namespace

WaitGroup::WaitGroup() : state_(std::make_shared<State>()) {}

void WaitGroup::Add(int delta) {
  // A waiter woken here may run on another loop at once and destroy this
  // group: hold the state until done, and touch nothing else.
  const std::shared_ptr<State> state = state_;
  std::lock_guard lock(state->mu);
  state->count += delta;
  if (state->count < 0) throw std::logic_error("negative WaitGroup counter");
  if (state->count > 0) return;
  state->waiters.FireAll(WakeReason::kFired);
  state->zero.notify_all();
}

void WaitGroup::Done() { Add(-1); }

Task<void> WaitGroup::Wait() const { return WaitOnGroup(state_); }

void WaitGroup::WaitBlocking() const {
  std::unique_lock lock(state_->mu);
  state_->zero.wait(lock, [&] { return state_->count == 0; });
}

bool WaitGroup::WaitBlocking(const Clock& clock,
                             std::chrono::system_clock::time_point deadline) const {
  auto passed = std::make_shared<bool>(false);  // guarded by state_->mu
  // The callback captures its own copies of state and passed, so what it touches stays alive even
  // if it runs after this call has returned.
  Timer timer = clock.AfterFunc(deadline - clock.Now(), [state = state_, passed] {
    std::lock_guard lock(state->mu);
    *passed = true;
    state->zero.notify_all();
  });
  std::unique_lock lock(state_->mu);
  state_->zero.wait(lock, [&] { return state_->count == 0 || *passed; });
  return state_->count == 0;
}

}  // namespace zendor::kit::runtime
