// The memory budget of one execution, so that a script that grows a value without end fails
// with an error instead of taking the machine. Every object charges its own size when made
// and refunds it when freed; strings, containers and big integers also charge what they hold.
// Only the OS thread running an execution charges it. A value freed by an execution that did
// not make it lowers the count, so the count errs towards leniency; it restarts at every
// outermost call.
#pragma once

#include <cstdint>

namespace starlark {

// Budgets from here up are no limit; a charge or check is of fewer bytes.
inline constexpr int64_t kMaxMemoryBudget = int64_t{1} << 62;

struct MemoryBudget {
  int64_t used = 0;
  int64_t max = INT64_MAX;
};

// The budget of the execution running on this OS thread; null outside one. An execution that
// yields its compute slot keeps its thread, so the budget stays with it.
extern constinit thread_local MemoryBudget* current_budget;

// Fails the execution with "script memory budget of <max> exceeded".
[[noreturn]] void MemoryBudgetExceeded(int64_t max);

inline void ChargeMemory(int64_t bytes) {
  MemoryBudget* b = current_budget;
  if (b == nullptr) return;
  if (b->used + bytes > b->max) [[unlikely]] MemoryBudgetExceeded(b->max);
  b->used += bytes;
}

// Fails when bytes more would pass the budget, charging nothing: for a result whose size is
// known before it is built, so that it is refused before it is made.
inline void CheckMemory(int64_t bytes) {
  MemoryBudget* b = current_budget;
  if (b != nullptr && b->used + bytes > b->max) [[unlikely]] MemoryBudgetExceeded(b->max);
}

inline void RefundMemory(int64_t bytes) {
  if (MemoryBudget* b = current_budget) b->used -= bytes;
}

}  // namespace starlark
