#pragma once

#include <memory>

#include "lib/kit/runtime/context.h"
#include "lib/kit/runtime/task.h"

namespace zendor::kit::runtime {

// A mutex that a task may hold across co_await. Waiters get it in arrival
// order. Not reentrant. Safe from any thread.
class AsyncMutex {
 public:
  struct State;

  // Holds the lock until Unlock or destruction. Empty when the lock was not
  // acquired.
  class Guard {
   public:
    Guard() = default;
    Guard(Guard&&) noexcept = default;
    Guard& operator=(Guard&& other) noexcept;
    ~Guard() { Unlock(); }

    explicit operator bool() const { return state_ != nullptr; }
    void Unlock();

   private:
    friend class AsyncMutex;
    explicit Guard(std::shared_ptr<State> state) : state_(std::move(state)) {}

    std::shared_ptr<State> state_;
  };

  AsyncMutex();
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  // The lock, once free; an empty guard when ctx ends first.
  Task<Guard> Lock(Context ctx) const;

 private:
  static Task<Guard> LockOn(std::shared_ptr<State> state, Context ctx);

  std::shared_ptr<State> state_;
};

}  // namespace zendor::kit::runtime
