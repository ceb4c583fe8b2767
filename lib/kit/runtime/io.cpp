#include "lib/kit/runtime/io.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

#include "lib/kit/runtime/compute_pool.h"

namespace zendor::kit::runtime {

// An io_context and the threads that run it; restartable.
class Runtime::Pool {
 public:
  void Start(int threads) {
    std::lock_guard lock(mu_);
    if (!threads_.empty()) return;
    io_.restart();
    work_.emplace(io_.get_executor());
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
  }

  void Stop() {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mu_);
      work_.reset();
      io_.stop();
      threads.swap(threads_);
    }
    for (std::thread& t : threads) t.join();
  }

  boost::asio::io_context& Io() { return io_; }

 private:
  boost::asio::io_context io_;
  std::mutex mu_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  std::vector<std::thread> threads_;
};

namespace {

// The hardware concurrency, at least 2, where threads is not positive.
int ThreadsOr(int threads) {
  return threads > 0 ? threads : std::max(2, static_cast<int>(std::thread::hardware_concurrency()));
}

}  // namespace

Runtime::Runtime()
    : blocking_{std::make_unique<Pool>(), kDefaultBlockingQueue},
      compute_(std::make_unique<FairComputePool>(kDefaultComputeQueue)) {}

Runtime::~Runtime() {
  Stop();
  // Every loop shut down before any is destroyed: a frame one of them holds
  // may own a timer or socket of another.
  for (auto& loop : loops_) {
    if (loop) loop->Shutdown();
  }
}

Runtime& Runtime::Process() {
  // Never destroyed: tasks and timers may still refer to it while the process exits.
  static Runtime* const process = new Runtime();
  return *process;
}

errors::Error Runtime::Start(int io_threads, int blocking_threads, std::size_t blocking_queue,
                             int compute_threads, std::size_t compute_queue) {
  // Unlocked first: a loop thread may call Start while Stop, holding the
  // lock, waits for it; the loops count as running until Stop has joined them.
  if (Running()) return {};
  std::lock_guard lock(loops_mu_);
  if (Running()) return {};
  const auto loops = static_cast<std::size_t>(std::min(ThreadsOr(io_threads), kMaxLoops));
  for (std::size_t i = 0; i < loops; ++i) {
    if (!loops_[i]) loops_[i] = std::make_unique<Loop>();
    // Now, before any listener can take the last descriptors.
    if (errors::Error err = loops_[i]->Open()) return err;
  }
  blocking_.limit = blocking_queue;
  running_.store(loops, std::memory_order_release);
  for (std::size_t i = 0; i < loops; ++i) loops_[i]->Start();
  blocking_.pool->Start(std::max(1, blocking_threads));
  compute_->Start(ThreadsOr(compute_threads), compute_queue);
  return {};
}

void Runtime::Stop() {
  {
    std::lock_guard lock(loops_mu_);
    // All interrupted first, so that they wind down together.
    for (auto& loop : loops_) {
      if (loop) loop->Interrupt();
    }
    for (auto& loop : loops_) {
      if (loop) loop->Stop();
    }
    // Only now: a loop thread still running may take NextLoop.
    running_.store(0, std::memory_order_release);
  }
  blocking_.pool->Stop();
  compute_->Stop();
}

bool Runtime::Running() const { return running_.load(std::memory_order_acquire) > 0; }

Loop& Runtime::NextLoop() {
  std::size_t running = running_.load(std::memory_order_acquire);
  // Not started: the first loop queues the work for Start.
  if (running == 0) return FirstLoop();
  return *loops_[next_.fetch_add(1, std::memory_order_relaxed) % running];
}

Loop& Runtime::FirstLoop() {
  std::lock_guard lock(loops_mu_);
  if (!loops_[0]) loops_[0] = std::make_unique<Loop>();
  return *loops_[0];
}

Loop& Runtime::LocalLoop() {
  Loop* here = Loop::Current();
  return here != nullptr ? *here : NextLoop();
}

boost::asio::io_context& Runtime::IoContext() { return LocalLoop().IoContext(); }

boost::asio::io_context::executor_type Runtime::Executor() { return LocalLoop().Executor(); }

std::size_t Runtime::BlockingQueued() const { return blocking_.queued.load(); }

bool Runtime::SubmitBlocking(std::function<void()> job) { return blocking_.Submit(std::move(job)); }

std::size_t Runtime::ComputeQueued() const { return compute_->Queued(); }

bool Runtime::SubmitCompute(std::function<void()> job) { return compute_->Submit(std::move(job)); }

bool Runtime::Queued::Submit(std::function<void()> job) {
  if (queued.fetch_add(1) >= limit) {
    queued.fetch_sub(1);
    return false;
  }
  boost::asio::post(pool->Io(), [this, job = std::move(job)] {
    queued.fetch_sub(1);
    job();
  });
  return true;
}

}  // namespace zendor::kit::runtime
