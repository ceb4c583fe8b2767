#pragma once

#include <functional>
#include <future>
#include <memory>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include "lib/kit/runtime/task.h"

namespace zendor::kit::runtime {

// The event loop and its threads: an io_context run by a pool of I/O threads,
// and a separate bounded pool for blocking calls (RunBlocking).
class Runtime {
 public:
  static constexpr int kDefaultBlockingThreads = 4;

  Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  // Stops the runtime and destroys the handlers it still queues, with the
  // coroutines they would have resumed.
  ~Runtime();

  // The runtime of the process: StartLabeledTask, RealClock and RunBlocking use it.
  static Runtime& Process();

  // Starts io_threads I/O threads (0: the hardware concurrency, at least 2) and
  // blocking_threads blocking threads. Does nothing while running.
  void Start(int io_threads = 0, int blocking_threads = kDefaultBlockingThreads);

  // Stops both pools and joins their threads; call it from a thread of neither
  // pool. Returns promptly whatever tasks still wait; work not yet run stays
  // queued for a later Start.
  void Stop();

  bool Running() const;

  boost::asio::io_context& IoContext();
  boost::asio::io_context::executor_type Executor();

  // Queues a blocking job.
  void SubmitBlocking(std::function<void()> job);

 private:
  class Pool;
  std::unique_ptr<Pool> io_;
  std::unique_ptr<Pool> blocking_;
};

// Runs task on a new strand of the process runtime (started with its defaults
// when it is not running); the future holds its result or exception. For tests
// and for code outside the runtime; never block on it from a runtime thread.
template <class T>
std::future<T> SpawnFuture(Task<T> task) {
  Runtime& runtime = Runtime::Process();
  runtime.Start();
  return boost::asio::co_spawn(boost::asio::make_strand(runtime.Executor()), std::move(task),
                               boost::asio::use_future);
}

// SpawnFuture and wait for the result.
template <class T>
T RunSync(Task<T> task) {
  return SpawnFuture(std::move(task)).get();
}

}  // namespace zendor::kit::runtime
