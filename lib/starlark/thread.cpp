/*
 * Reports when a script goes over its memory budget, and handles cancellation and the per-step
 * check. CheckStep first calls the yield hook every yield_every_ steps, then fails if Cancel was
 * called or the step count has passed max_steps_.
 */
#include "lib/starlark/thread.h"

#include "lib/starlark/objects.h"

#include <fmt/format.h>

namespace starlark {

constinit thread_local MemoryBudget* current_budget = nullptr;

void MemoryBudgetExceeded(int64_t max) {
  // A budget that is a whole number of MiB, such as 8388608, is reported as 8 MiB.
  if (max % (int64_t{1} << 20) == 0) Failf("script memory budget of {} MiB exceeded", max >> 20);
  Failf("script memory budget of {} bytes exceeded", max);
}

void Thread::Cancel(std::string_view reason) {
  {
    std::lock_guard<std::mutex> lock(cancel_mu_);
    cancel_reason_ = std::string(reason);
  }
  cancelled_.store(true, std::memory_order_relaxed);
}

void Thread::CheckStep() {
  if (yield_every_ != 0 && steps_ >= next_yield_) {
    next_yield_ = steps_ + yield_every_;
    Rearm();
    yield_();
  }
  if (cancelled_.load(std::memory_order_relaxed)) {
    std::lock_guard<std::mutex> lock(cancel_mu_);
    Fail("Starlark computation cancelled: " + cancel_reason_);
  }
  if (steps_ > max_steps_) Fail("Starlark computation cancelled: too many steps");
}

}  // namespace starlark
