#include "lib/kit/runtime/compute_pool.h"

#include <algorithm>
#include <thread>
#include <utility>

namespace zendor::kit::runtime {

namespace {

// The pool whose job the calling thread runs, and whether that job holds a
// slot: a yielded job released at its context's end or at Stop holds none.
thread_local FairComputePool* t_pool = nullptr;
thread_local bool t_slot = false;

}  // namespace

struct FairComputePool::Waiter {
  std::condition_variable cv;
  bool granted = false;
  bool slot = false;
};

FairComputePool::FairComputePool(std::size_t limit) : limit_(limit) {}

FairComputePool::~FairComputePool() { Stop(); }

void FairComputePool::Start(int slots, std::size_t limit) {
  std::lock_guard lock(mu_);
  if (running_) return;
  running_ = true;
  slots_ = slots;
  free_ = slots;
  limit_ = limit;
  Dispatch();
}

void FairComputePool::Stop() {
  std::unique_lock lock(mu_);
  running_ = false;
  // Handed jobs no thread has taken yet wait again, first.
  while (!handed_.empty()) {
    queue_.push_front(Entry{std::move(handed_.back())});
    handed_.pop_back();
    ++queued_;
    ++waiting_;
  }
  for (auto it = queue_.begin(); it != queue_.end();) {
    if (it->waiter == nullptr) {
      ++it;
      continue;
    }
    Waiter& waiter = *it->waiter;
    it = queue_.erase(it);
    --waiting_;
    waiter.granted = true;
    waiter.cv.notify_one();
  }
  handed_cv_.notify_all();
  gone_cv_.wait(lock, [this] { return threads_ == 0; });
}

bool FairComputePool::Submit(std::function<void()> job) {
  std::lock_guard lock(mu_);
  if (queued_.load() >= limit_) return false;
  queue_.push_back(Entry{std::move(job)});
  ++queued_;
  ++waiting_;
  Dispatch();
  return true;
}

void FairComputePool::Dispatch() {
  while (running_ && free_ > 0 && !queue_.empty()) {
    Entry entry = std::move(queue_.front());
    queue_.pop_front();
    --waiting_;
    --free_;
    if (entry.waiter != nullptr) {
      entry.waiter->granted = true;
      entry.waiter->slot = true;
      entry.waiter->cv.notify_one();
      continue;
    }
    --queued_;
    handed_.push_back(std::move(entry.job));
    if (static_cast<int>(handed_.size()) <= idle_ + starting_) {
      handed_cv_.notify_one();
      continue;
    }
    ++threads_;
    ++starting_;
    std::thread([this] { Work(); }).detach();
  }
}

void FairComputePool::Work() {
  std::unique_lock lock(mu_);
  --starting_;
  for (;;) {
    while (handed_.empty()) {
      // Threads beyond the slots, freed by yielded jobs, end when idle.
      if (!running_ || idle_ >= slots_) {
        --threads_;
        // Notified under the lock: once Stop sees none left, no thread
        // touches the pool again.
        if (threads_ == 0) gone_cv_.notify_all();
        return;
      }
      ++idle_;
      handed_cv_.wait(lock);
      --idle_;
    }
    std::function<void()> job = std::move(handed_.front());
    handed_.pop_front();
    lock.unlock();
    t_pool = this;
    t_slot = true;
    job();
    job = nullptr;
    t_pool = nullptr;
    lock.lock();
    if (t_slot) ++free_;
    Dispatch();
  }
}

void FairComputePool::Release(Waiter& waiter) {
  if (waiter.granted) return;
  auto it = std::find_if(queue_.begin(), queue_.end(),
                         [&waiter](const Entry& entry) { return entry.waiter == &waiter; });
  if (it != queue_.end()) {
    queue_.erase(it);
    --waiting_;
  }
  waiter.granted = true;
  waiter.cv.notify_one();
}

void FairComputePool::Yield(const Context& ctx) {
  FairComputePool* pool = t_pool;
  // Cheap while nobody waits: a script calls it often.
  if (pool == nullptr || !t_slot || pool->waiting_.load(std::memory_order_relaxed) == 0) return;
  if (ctx.Err()) return;
  Waiter self;
  {
    std::lock_guard lock(pool->mu_);
    if (!pool->running_ || pool->queue_.empty()) return;
    pool->queue_.push_back(Entry{nullptr, &self});
    ++pool->waiting_;
    ++pool->free_;
    pool->Dispatch();
  }
  // A job whose context ends stops waiting, to end soon without a slot.
  DoneRegistration ended = ctx.OnDone([pool, &self] {
    std::lock_guard lock(pool->mu_);
    pool->Release(self);
  });
  std::unique_lock lock(pool->mu_);
  self.cv.wait(lock, [&self] { return self.granted; });
  t_slot = self.slot;
}

}  // namespace zendor::kit::runtime
