#include "lib/kit/runtime/io.h"

#include <algorithm>
#include <mutex>
#include <thread>

#include "lib/kit/runtime/compute_pool.h"

namespace zendor::kit::runtime {
namespace {

// The hardware concurrency, at least 2, where threads is not positive.
int ThreadsOr(int threads) {
  return threads > 0 ? threads : std::max(2, static_cast<int>(std::thread::hardware_concurrency()));
}

}  // namespace

Runtime::Runtime()
    : blocking_("blocking", kDefaultBlockingThreads, kDefaultBlockingQueue),
      compute_(std::make_unique<FairComputePool>(kDefaultComputeQueue)) {
  // Jobs wait for Start.
  blocking_.Stop();
}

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
  running_.store(loops, std::memory_order_release);
  for (std::size_t i = 0; i < loops; ++i) loops_[i]->Start();
  blocking_.Start(blocking_threads, blocking_queue);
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
  blocking_.Stop();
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

std::size_t Runtime::BlockingQueued() const { return blocking_.Queued(); }

bool Runtime::SubmitBlocking(std::function<void()> job) { return blocking_.Submit(std::move(job)); }

std::size_t Runtime::ComputeQueued() const { return compute_->Queued(); }

bool Runtime::SubmitCompute(std::function<void()> job) { return compute_->Submit(std::move(job)); }

}  // namespace zendor::kit::runtime
