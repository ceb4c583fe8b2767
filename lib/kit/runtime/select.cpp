#include "lib/kit/runtime/select.h"

#include <algorithm>
#include <random>
#include <utility>

#include "lib/kit/errors/error.h"
#include "lib/kit/runtime/task.h"

namespace zendor::kit::runtime {

namespace {

class TimerCase final : public SelectCase {
 public:
  TimerCase(const Clock& clock, Clock::TimePoint deadline) : clock_(clock), deadline_(deadline) {}

  bool Ready() override { return clock_.Now() >= deadline_; }

  void Arm(const std::shared_ptr<Wakeup>& shared) override {
    entry_ = std::make_shared<Wakeup>(shared);
    timer_ = clock_.AfterFunc(deadline_ - clock_.Now(), [entry = std::weak_ptr<Wakeup>(entry_)] {
      if (auto e = entry.lock()) e->Fire(WakeReason::kFired);
    });
  }

  bool Disarm(const Wakeup* winner, WakeReason) override {
    timer_.Stop();
    return winner == entry_.get();
  }

 private:
  const Clock& clock_;
  const Clock::TimePoint deadline_;
  std::shared_ptr<Wakeup> entry_;
  Timer timer_;
};

class ContextCase final : public SelectCase {
 public:
  explicit ContextCase(Context ctx) : ctx_(std::move(ctx)) {}

  bool Ready() override { return static_cast<bool>(ctx_.Err()); }

  void Arm(const std::shared_ptr<Wakeup>& shared) override {
    entry_ = std::make_shared<Wakeup>(shared);
    done_ = ctx_.OnDone([entry = std::weak_ptr<Wakeup>(entry_)] {
      if (auto e = entry.lock()) e->Fire(WakeReason::kFired);
    });
  }

  bool Disarm(const Wakeup* winner, WakeReason) override {
    done_.Reset();
    return winner == entry_.get();
  }

 private:
  const Context ctx_;
  std::shared_ptr<Wakeup> entry_;
  DoneRegistration done_;
};

// Holds the mutexes of the cases, each once and in address order, so that two
// selects over the same channels never wait on each other.
class CaseLocks {
 public:
  explicit CaseLocks(const std::vector<std::unique_ptr<SelectCase>>& cases) {
    for (const auto& c : cases) {
      if (std::mutex* mu = c->Mutex()) held_.push_back(mu);
    }
    std::sort(held_.begin(), held_.end());
    held_.erase(std::unique(held_.begin(), held_.end()), held_.end());
    for (std::mutex* mu : held_) mu->lock();
  }
  CaseLocks(const CaseLocks&) = delete;
  CaseLocks& operator=(const CaseLocks&) = delete;
  ~CaseLocks() { Unlock(); }

  void Unlock() {
    for (auto it = held_.rbegin(); it != held_.rend(); ++it) (*it)->unlock();
    held_.clear();
  }

 private:
  std::vector<std::mutex*> held_;
};

// Where the search for a ready case starts, so that no case starves another.
std::size_t RandomBelow(std::size_t n) {
  thread_local std::minstd_rand engine(std::random_device{}());
  return engine() % n;
}

}  // namespace

std::size_t Select::Until(const Clock& clock, Clock::TimePoint deadline) {
  return Add(std::make_unique<TimerCase>(clock, deadline));
}

std::size_t Select::Done(const Context& ctx) {
  contexts_.push_back(cases_.size());
  return Add(std::make_unique<ContextCase>(ctx));
}

std::size_t Select::Add(std::unique_ptr<SelectCase> select_case) {
  cases_.push_back(std::move(select_case));
  return cases_.size() - 1;
}

Task<std::size_t> Select::Wait() {
  auto shared = std::make_shared<Wakeup>();
  const std::optional<std::size_t> ready = FireReadyOrArm(shared);
  if (ready) co_return *ready;
  Task<WakeReason> parked = Park(shared, Background());
  const WakeReason reason = co_await std::move(parked);
  const std::size_t fired = Disarm(shared->Winner(), reason);
  if (fired == cases_.size()) ThrowAborted();
  co_return fired;
}

// Nothing else can claim the select before its entries are armed, and the
// locks keep every channel as Ready saw it until all of them are: a case is
// either completed here or armed with the others.
std::optional<std::size_t> Select::FireReadyOrArm(const std::shared_ptr<Wakeup>& shared) {
  for (std::size_t i : contexts_) {
    if (cases_[i]->Ready()) return i;
  }
  CaseLocks locks(cases_);
  const std::size_t n = cases_.size();
  const std::size_t start = n == 0 ? 0 : RandomBelow(n);
  for (std::size_t k = 0; k < n; ++k) {
    const std::size_t i = (start + k) % n;
    if (cases_[i]->Ready()) return i;
  }
  for (const auto& c : cases_) {
    if (c->Mutex()) c->Arm(shared);
  }
  locks.Unlock();
  for (const auto& c : cases_) {
    if (!c->Mutex()) c->Arm(shared);
  }
  return std::nullopt;
}

// The index of the case whose entry is winner; cases_.size() for none.
std::size_t Select::Disarm(const Wakeup* winner, WakeReason reason) {
  std::size_t fired = cases_.size();
  for (std::size_t i = 0; i < cases_.size(); ++i) {
    if (cases_[i]->Disarm(winner, reason)) fired = i;
  }
  return fired;
}

}  // namespace zendor::kit::runtime
