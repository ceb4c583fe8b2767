#pragma once

#include <chrono>
#include <memory>

#include "lib/kit/runtime/task_fwd.h"

namespace zendor::kit::runtime {

class Clock;

// Waits for a set of tasks to finish: Add before starting one, Done when it
// ends. Safe from any thread.
class WaitGroup {
 public:
  WaitGroup();
  WaitGroup(const WaitGroup&) = delete;
  WaitGroup& operator=(const WaitGroup&) = delete;

  // Adds delta (may be negative) to the counter; at zero every waiter wakes.
  // A counter below zero is a failed assertion (throws std::logic_error).
  void Add(int delta = 1);
  void Done();

  // Completes when the counter is zero.
  Task<void> Wait() const;
  // The same for a plain thread (main); never call it on a runtime thread.
  void WaitBlocking() const;
  // WaitBlocking until clock reaches deadline at the latest; true when the
  // counter reached zero. The clock's timers must run.
  bool WaitBlocking(const Clock& clock, std::chrono::system_clock::time_point deadline) const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace zendor::kit::runtime
