#include "lib/kit/runtime/blocking_pool.h"

#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace zendor::kit::runtime {
namespace {

using SteadyClock = std::chrono::steady_clock;

// When the job of the calling pool thread handed its result over.
thread_local SteadyClock::time_point* free_since_here = nullptr;

std::mutex reporter_mu;
BlockingWaitReporter& Reporter() {
  static BlockingWaitReporter* const reporter = new BlockingWaitReporter();
  return *reporter;
}

void ReportWait(std::string_view kind, SteadyClock::duration waited) {
  BlockingWaitReporter reporter;
  {
    std::lock_guard lock(reporter_mu);
    reporter = Reporter();
  }
  if (reporter) {
    reporter(kind, waited);
    return;
  }
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(waited).count();
  const std::string line = "blocking call waited for a thread: kind " + std::string(kind) +
                           ", " + std::to_string(ms) + "ms\n";
  (void)!::write(STDERR_FILENO, line.data(), line.size());
}

}  // namespace

namespace detail {

void MarkThreadFree() {
  if (free_since_here != nullptr) *free_since_here = SteadyClock::now();
}

}  // namespace detail

void SetBlockingWaitReporter(BlockingWaitReporter reporter) {
  std::lock_guard lock(reporter_mu);
  Reporter() = std::move(reporter);
}

struct BlockingPool::State {
  struct Entry {
    std::function<void()> job;
    std::function<bool()> wanted;  // none: always
    std::function<void()> skip;
    SteadyClock::time_point queued_at;
    bool waits = false;  // no thread was free for it
  };

  const std::string kind;
  mutable std::mutex mu;
  std::condition_variable wake;
  std::deque<Entry> queue;
  std::vector<std::thread> threads;
  int max_threads;
  std::size_t limit;
  int idle = 0;  // threads started and taking no job, those starting counted
  bool stopped = false;
  bool closed = false;  // the pool is gone: threads end once the queue is empty

  State(std::string k, int max, std::size_t queue_limit)
      : kind(std::move(k)), max_threads(std::max(1, max)), limit(queue_limit) {}

  // Under mu.
  void AddThread(const std::shared_ptr<State>& self) {
    ++idle;
    threads.emplace_back([self] { self->Work(); });
  }

  void Work() {
    // A job queued after this moment found this thread free, whatever the
    // count said while the thread handed its last result over.
    SteadyClock::time_point free_since = SteadyClock::now();
    free_since_here = &free_since;
    std::unique_lock lock(mu);
    for (;;) {
      wake.wait(lock, [this] { return stopped || closed || !queue.empty(); });
      if (stopped || queue.empty()) {
        --idle;
        free_since_here = nullptr;
        return;
      }
      Entry entry = std::move(queue.front());
      queue.pop_front();
      --idle;
      lock.unlock();
      if (!entry.wanted || entry.wanted()) {
        if (entry.waits && entry.queued_at < free_since) {
          ReportWait(kind, SteadyClock::now() - entry.queued_at);
        }
        free_since = SteadyClock::time_point::max();
        entry.job();
        // A job that did not say when it handed its result over.
        if (free_since == SteadyClock::time_point::max()) free_since = SteadyClock::now();
      } else {
        entry.skip();
      }
      entry = {};  // what it holds goes before the lock is taken
      lock.lock();
      ++idle;
    }
  }
};

BlockingPool::BlockingPool(std::string kind, int max_threads, std::size_t queue_limit)
    : state_(std::make_shared<State>(std::move(kind), max_threads, queue_limit)) {}

BlockingPool::~BlockingPool() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(state_->mu);
    state_->closed = true;
    threads.swap(state_->threads);
  }
  state_->wake.notify_all();
  // Each holds the state until it ends; a job still running must not hold
  // its owner's destruction.
  for (std::thread& t : threads) t.detach();
}

const std::string& BlockingPool::Kind() const { return state_->kind; }

bool BlockingPool::Submit(std::function<void()> job) { return Submit(std::move(job), {}, {}); }

bool BlockingPool::Submit(std::function<void()> job, std::function<bool()> wanted,
                          std::function<void()> skip) {
  State& s = *state_;
  {
    std::lock_guard lock(s.mu);
    if (s.queue.size() >= s.limit) return false;
    bool waits = false;
    if (static_cast<std::size_t>(s.idle) <= s.queue.size()) {
      if (!s.stopped && static_cast<int>(s.threads.size()) < s.max_threads) {
        s.AddThread(state_);
      } else {
        waits = true;
      }
    }
    s.queue.push_back(
        {std::move(job), std::move(wanted), std::move(skip), SteadyClock::now(), waits});
  }
  s.wake.notify_one();
  return true;
}

std::size_t BlockingPool::Queued() const {
  std::lock_guard lock(state_->mu);
  return state_->queue.size();
}

void BlockingPool::Stop() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(state_->mu);
    state_->stopped = true;
    threads.swap(state_->threads);
  }
  state_->wake.notify_all();
  for (std::thread& t : threads) t.join();
}

void BlockingPool::Start(int max_threads, std::size_t queue_limit) {
  State& s = *state_;
  {
    std::lock_guard lock(s.mu);
    s.stopped = false;
    s.max_threads = std::max(1, max_threads);
    s.limit = queue_limit;
    const auto wanted = std::min<std::size_t>(s.queue.size(), s.max_threads);
    while (s.threads.size() < wanted) s.AddThread(state_);
  }
  s.wake.notify_all();
}

}  // namespace zendor::kit::runtime
