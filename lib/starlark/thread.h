// A Thread runs Starlark code: one at a time per Thread, any number of Threads in parallel
// over shared frozen modules.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "lib/starlark/error.h"
#include "lib/starlark/value.h"

namespace starlark {

namespace syntax {
struct Function;
}

// One active call, for backtraces and the recursion check.
struct CallFrame {
  const syntax::Function* code = nullptr;  // null for a built-in
  Position pos;                            // position of the current operation
};

class Thread {
 public:
  using LoadFn = std::function<Result<StringDict>(Thread&, std::string_view module)>;
  using PrintFn = std::function<void(Thread&, std::string_view text)>;

  explicit Thread(std::string name = "") : name_(std::move(name)) {}
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  const std::string& Name() const { return name_; }

  // Resolves load("module", ...); without one, every load fails.
  void SetLoad(LoadFn load) { load_ = std::move(load); }
  const LoadFn& Load() const { return load_; }
  // Receives the text of print(); without one, print writes to standard error.
  void SetPrint(PrintFn print) { print_ = std::move(print); }
  const PrintFn& Print() const { return print_; }

  // Application data attached to the thread.
  void SetLocal(const std::string& key, std::shared_ptr<void> value) { locals_[key] = std::move(value); }
  std::shared_ptr<void> Local(const std::string& key) const {
    auto it = locals_.find(key);
    return it == locals_.end() ? nullptr : it->second;
  }

  // Asks the running script to stop; safe from any thread. The script fails with
  // "Starlark computation cancelled: <reason>".
  void Cancel(std::string_view reason);
  // Forgets a cancellation, so that the next run starts afresh; only between
  // runs, once nothing may still cancel the run that ended.
  void ClearCancel() { cancelled_.store(false, std::memory_order_relaxed); }
  // Limits the number of execution steps (statements, loop iterations and calls) of the
  // thread's lifetime; 0 removes the limit.
  void SetMaxSteps(uint64_t max) {
    max_steps_ = max == 0 ? UINT64_MAX : max;
    Rearm();
  }
  uint64_t Steps() const { return steps_; }
  // Calls fn after every `every` steps of a run, between two steps, so that a
  // long script can give up its CPU to others waiting for it; fn may block. An
  // empty fn removes the hook.
  void SetYield(uint64_t every, std::function<void()> fn) {
    yield_every_ = fn ? every : 0;
    yield_ = std::move(fn);
    next_yield_ = yield_every_ == 0 ? UINT64_MAX : steps_ + yield_every_;
    Rearm();
  }
  // Limits the bytes that the values of one outermost call (Init, Call) may hold at once;
  // past it the call fails with "script memory budget of <max> exceeded". 0 removes the
  // limit, as does any amount from 2^62 up (so that no count overflows).
  void SetMaxMemory(uint64_t bytes) {
    bool unlimited = bytes == 0 || bytes >= static_cast<uint64_t>(kMaxMemoryBudget);
    memory_.max = unlimited ? INT64_MAX : static_cast<int64_t>(bytes);
  }
  // Internal: the budget an execution on this thread charges; null without a limit.
  MemoryBudget* Memory() { return memory_.max == INT64_MAX ? nullptr : &memory_; }

  // Active calls, outermost first.
  const std::vector<CallFrame*>& CallStack() const { return stack_; }

  // Internal: counts a step and fails when cancelled or over budget.
  void Step() {
    if (++steps_ >= check_at_ || cancelled_.load(std::memory_order_relaxed)) CheckStep();
  }
  void CheckStep();
  std::vector<CallFrame*>& Stack() { return stack_; }
  // Internal: the lowest usable stack address of the current evaluation.
  uintptr_t stack_limit = 0;

 private:
  std::string name_;
  LoadFn load_;
  PrintFn print_;
  std::map<std::string, std::shared_ptr<void>> locals_;
  std::vector<CallFrame*> stack_;
  // The next step CheckStep must see: past the budget, or due to yield.
  void Rearm() { check_at_ = max_steps_ == UINT64_MAX ? next_yield_ : std::min(max_steps_ + 1, next_yield_); }

  uint64_t steps_ = 0;
  uint64_t max_steps_ = UINT64_MAX;
  uint64_t check_at_ = UINT64_MAX;
  uint64_t yield_every_ = 0;
  uint64_t next_yield_ = UINT64_MAX;
  std::function<void()> yield_;
  MemoryBudget memory_;
  std::atomic<bool> cancelled_{false};
  std::mutex cancel_mu_;
  std::string cancel_reason_;
};

}  // namespace starlark
