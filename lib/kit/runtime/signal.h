#pragma once

#include <memory>

#include "lib/kit/runtime/context.h"
#include "lib/kit/runtime/task.h"

namespace zendor::kit::runtime {

// A one-shot event: once fired it stays fired. A cheap copyable handle; copies
// are the same signal. Safe from any thread.
class Signal {
 public:
  Signal();

  // Fires the signal and wakes every waiter; firing again does nothing.
  void Fire() const;
  bool Fired() const;

  // True once the signal has fired; false when ctx ends first.
  Task<bool> Wait(Context ctx) const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace zendor::kit::runtime
