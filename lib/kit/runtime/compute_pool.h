#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

#include "lib/kit/runtime/context.h"

namespace zendor::kit::runtime {

// The threads behind RunCompute. At most `slots` jobs run at a time; the
// others wait in one queue in the order they began to wait. A running job may
// give up its slot (Yield) to the one that has waited longest and wait again
// at the back, so that a job that never ends slows the others instead of
// stopping them. A yielded job keeps its thread while it waits: threads are
// made on demand, and those beyond `slots` end when they fall idle. Thread-local
// state of a job (a script's memory budget) relies on it keeping its thread.
class FairComputePool {
 public:
  explicit FairComputePool(std::size_t limit);
  FairComputePool(const FairComputePool&) = delete;
  FairComputePool& operator=(const FairComputePool&) = delete;
  ~FairComputePool();

  // Runs up to slots jobs at a time and accepts up to limit new jobs waiting.
  // Does nothing while running.
  void Start(int slots, std::size_t limit);
  // Stops starting jobs and returns once the running ones (yielded ones
  // included, which go on without a slot) return; queued jobs stay for a
  // later Start.
  void Stop();

  // Queues job; false, dropping it, when limit new jobs wait already.
  [[nodiscard]] bool Submit(std::function<void()> job);
  // New jobs waiting for a slot.
  std::size_t Queued() const { return queued_.load(); }

  // See YieldCompute.
  static void Yield(const Context& ctx);

 private:
  struct Waiter;
  struct Entry {
    std::function<void()> job;  // a new job, or
    Waiter* waiter = nullptr;   // a yielded one
  };

  // Hands free slots to the queue's head; under mu_.
  void Dispatch();
  // A thread's body: runs the jobs handed to it.
  void Work();
  // Lets a yielded job go on without a slot; under mu_.
  void Release(Waiter& waiter);

  mutable std::mutex mu_;
  std::condition_variable handed_cv_;  // idle threads wait for handed_
  std::condition_variable gone_cv_;    // Stop waits for threads_ to reach 0
  std::deque<Entry> queue_;
  std::deque<std::function<void()>> handed_;  // given a slot, not yet taken by a thread
  bool running_ = false;
  int slots_ = 0;
  int free_ = 0;
  int threads_ = 0;
  int idle_ = 0;      // threads waiting for handed_
  int starting_ = 0;  // threads made that have not yet looked at handed_
  std::size_t limit_;
  std::atomic<std::size_t> queued_ = 0;   // new jobs in queue_
  std::atomic<std::size_t> waiting_ = 0;  // entries of queue_
};

}  // namespace zendor::kit::runtime
