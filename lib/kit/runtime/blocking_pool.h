#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace zendor::kit::runtime {

// Threads of their own for one kind of blocking call (the writes of one
// writer, name lookups, ...), so that a peer that hangs holds only the calls
// of its kind. Threads start as calls find none free, up to max_threads, and
// stay; at most queue_limit jobs wait for one. A job that found every thread
// busy is reported once it gets one and runs, with the pool's kind and its
// wait (SetBlockingWaitReporter). Safe for concurrent use.
class BlockingPool {
 public:
  static constexpr std::size_t kDefaultQueue = 16384;

  BlockingPool(std::string kind, int max_threads, std::size_t queue_limit = kDefaultQueue);
  // Returns at once, whatever still runs: the jobs still queued run, then the
  // threads end.
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  const std::string& Kind() const;

  // Queues job; false, dropping it, when queue_limit jobs already wait.
  [[nodiscard]] bool Submit(std::function<void()> job);
  // Queues job, or skip in its place when wanted, asked once as the job's
  // turn comes, says no: a job no longer wanted neither runs nor has its
  // wait reported.
  [[nodiscard]] bool Submit(std::function<void()> job, std::function<bool()> wanted,
                            std::function<void()> skip);
  // Jobs waiting for a thread.
  std::size_t Queued() const;

  // Joins the threads once the jobs they run return; no job starts until
  // Start, and those queued stay. Not from a thread of the pool.
  void Stop();
  // Lets threads take jobs again, at most max_threads of them and at most
  // queue_limit jobs waiting.
  void Start(int max_threads, std::size_t queue_limit);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Called on the pool's thread as a job that waited for it starts.
using BlockingWaitReporter =
    std::function<void(std::string_view kind, std::chrono::steady_clock::duration waited)>;
// Replaces the standard-error report of waits (the logger installs a warning
// here). The reporter must not throw.
void SetBlockingWaitReporter(BlockingWaitReporter reporter);

namespace detail {

// Called by a pool's job as it hands its result over, before its caller can
// queue the next one: that one finds the thread free, not waiting for it.
void MarkThreadFree();

}  // namespace detail

}  // namespace zendor::kit::runtime
