#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "lib/kit/errors/error.h"
#include "lib/kit/runtime/blocking_pool.h"
#include "lib/kit/runtime/loop.h"
#include "lib/kit/runtime/task.h"

namespace zendor::kit::runtime {

class FairComputePool;

// The event loops, one thread each, a bounded blocking pool for local work
// (file walks, profiling: the composition root hands it to its callers) and
// one for CPU-bound work (RunCompute).
class Runtime {
 public:
  // Start takes at most this many loops.
  static constexpr int kMaxLoops = 256;
  static constexpr int kDefaultBlockingThreads = 4;
  // Blocking jobs that may wait for a thread; more are refused.
  static constexpr std::size_t kDefaultBlockingQueue = 16384;
  // Compute jobs that may wait for a thread; more are refused.
  static constexpr std::size_t kDefaultComputeQueue = 16384;

  Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  // Stops the runtime and destroys the handlers it still queues, with the
  // coroutines they would have resumed, and the coroutines parked on its
  // executors that nothing can resume any more.
  ~Runtime();

  // The runtime of the process: StartLabeledTask, RealClock and RunCompute use it.
  static Runtime& Process();

  // Starts io_threads event loops (0: the hardware concurrency, at least 2),
  // blocking_threads blocking threads, at most blocking_queue blocking jobs
  // waiting for one of them, and compute_threads compute threads (0: the
  // hardware concurrency, at least 2), at most compute_queue compute jobs
  // waiting. Does nothing while running. Every loop takes its descriptors
  // here: when one cannot, nothing starts and the error names what could not
  // be opened.
  errors::Error Start(int io_threads = 0, int blocking_threads = kDefaultBlockingThreads,
                      std::size_t blocking_queue = kDefaultBlockingQueue, int compute_threads = 0,
                      std::size_t compute_queue = kDefaultComputeQueue);

  // Stops the loops and pools and joins their threads; call it from a thread
  // of none of them. Returns once the jobs running on them return, whatever
  // tasks still wait; work not yet run stays queued for a later Start.
  void Stop();

  bool Running() const;

  // The loops taken in turn. A loop outlives every Stop: a task may keep it.
  Loop& NextLoop();
  // The loop of the calling thread when it runs one, else NextLoop.
  Loop& LocalLoop();
  // Of LocalLoop.
  boost::asio::io_context& IoContext();
  boost::asio::io_context::executor_type Executor();

  // Queues a blocking job; false, dropping job, when the queue is full.
  [[nodiscard]] bool SubmitBlocking(std::function<void()> job);
  // Blocking jobs waiting for a thread.
  std::size_t BlockingQueued() const;
  // The pool of SubmitBlocking, which Start and Stop start and stop.
  BlockingPool& Blocking() { return blocking_; }

  // Queues a compute job; false, dropping job, when the queue is full.
  [[nodiscard]] bool SubmitCompute(std::function<void()> job);
  // Compute jobs waiting for a thread, those that yielded theirs left out.
  std::size_t ComputeQueued() const;

 private:
  // The first loop, made when missing; it queues work until Start.
  Loop& FirstLoop();
  std::mutex loops_mu_;  // orders Start and Stop
  // Made by Start, never removed before the runtime ends; the first running_
  // ones run. Written before running_ is published.
  std::array<std::unique_ptr<Loop>, kMaxLoops> loops_;
  std::atomic<std::size_t> running_ = 0;
  std::atomic<std::size_t> next_ = 0;
  BlockingPool blocking_;
  std::unique_ptr<FairComputePool> compute_;
};

// Runs task on the local loop of the process runtime (started with its
// defaults when it is not running); the future holds its result or exception,
// a runtime that could not start among them. For tests and for code outside
// the runtime; never block on it from a runtime thread.
template <class T>
std::future<T> SpawnFuture(Task<T> task) {
  Runtime& runtime = Runtime::Process();
  if (errors::Error err = runtime.Start()) {
    std::promise<T> failed;
    failed.set_exception(std::make_exception_ptr(std::runtime_error(err.Message())));
    return failed.get_future();
  }
  return boost::asio::co_spawn(runtime.LocalLoop().Executor(), std::move(task),
                               boost::asio::use_future);
}

// SpawnFuture and wait for the result.
template <class T>
T RunSync(Task<T> task) {
  return SpawnFuture(std::move(task)).get();
}

}  // namespace zendor::kit::runtime
