#include "lib/kit/runtime/wakeup.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/append.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "lib/kit/runtime/task.h"

namespace zendor::kit::runtime {

namespace asio = boost::asio;

class Wakeup::PendingHandler {
 public:
  virtual ~PendingHandler() = default;
  // The io_context (or other execution context) that runs the handler.
  virtual asio::execution_context& ExecutionContext() = 0;
  // Queues the handler on its own executor; never runs it inline.
  virtual void Post(WakeReason reason) = 0;
};

// The coroutines parked on the executors of one io_context. Nothing resumes
// them once the io_context is destroyed, and a frame that holds what it waits
// on (a channel no one else holds) would keep itself alive for ever: shutting
// the io_context down destroys their handlers and so their frames.
class Wakeup::ParkedSet final : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;

  explicit ParkedSet(asio::execution_context& context) : service(context) {}

  // Holds wake.mu_.
  void Add(Wakeup& wake) {
    std::lock_guard lock(mu_);
    wake.parked_in_ = this;
    wake.listed_ = true;
    wake.listed_prev_ = nullptr;
    wake.listed_next_ = first_;
    if (first_) first_->listed_prev_ = &wake;
    first_ = &wake;
  }

  // Holds wake.mu_, or runs in ~Wakeup.
  void Remove(Wakeup& wake) {
    std::lock_guard lock(mu_);
    if (wake.listed_) Unlist(wake);
  }

  void shutdown() override {
    for (;;) {
      std::shared_ptr<Wakeup> wake;
      {
        std::lock_guard lock(mu_);
        if (!first_) return;
        // A listed Wakeup is alive: its destructor unlists it under mu_.
        Wakeup* listed = first_;
        Unlist(*listed);
        wake = listed->self_.lock();
      }
      if (!wake) continue;  // being destroyed, with its handler
      std::unique_ptr<PendingHandler> handler;
      {
        std::lock_guard lock(wake->mu_);
        handler = std::move(wake->handler_);
      }
      // Outside every lock: the frames' destructors may end other waits.
      handler.reset();
    }
  }

 private:
  // Holds mu_.
  void Unlist(Wakeup& wake) {
    wake.listed_ = false;
    if (wake.listed_prev_) {
      wake.listed_prev_->listed_next_ = wake.listed_next_;
    } else {
      first_ = wake.listed_next_;
    }
    if (wake.listed_next_) wake.listed_next_->listed_prev_ = wake.listed_prev_;
  }

  std::mutex mu_;
  Wakeup* first_ = nullptr;  // intrusive list through listed_prev_/listed_next_
};

namespace {

template <class Handler>
class PostableHandler final : public Wakeup::PendingHandler {
 public:
  explicit PostableHandler(Handler handler)
      : handler_(std::move(handler)),
        // Keeps the handler's executor busy while the coroutine is parked.
        work_(asio::prefer(asio::get_associated_executor(handler_),
                           asio::execution::outstanding_work.tracked)) {}

  asio::execution_context& ExecutionContext() override {
    return asio::query(work_, asio::execution::context);
  }

  // Deferred: a wake-up issued on a runtime thread queues on that thread,
  // which takes it up after the current handler, instead of waking another.
  void Post(WakeReason reason) override {
    asio::any_io_executor work = std::move(work_);
    asio::defer(work, asio::append(std::move(handler_), reason));
  }

 private:
  Handler handler_;
  asio::any_io_executor work_;
};

// Installed in the await's cancellation slot. Weak: the slot may outlive the wait.
struct AbortOnCancel {
  std::weak_ptr<Wakeup> wake;

  void operator()(asio::cancellation_type type) const {
    if (type == asio::cancellation_type::none) return;
    if (auto w = wake.lock()) w->Fire(WakeReason::kAborted);
  }
};

}  // namespace

class ParkOperation {
 public:
  static Task<WakeReason> Wait(std::shared_ptr<Wakeup> wake) {
    return asio::async_initiate<const asio::use_awaitable_t<>&, void(WakeReason)>(
        [wake](auto handler) { Arm(wake, std::move(handler)); }, asio::use_awaitable);
  }

 private:
  template <class Handler>
  static void Arm(const std::shared_ptr<Wakeup>& wake, Handler handler) {
    // The slot is installed before the handler can be posted, so it is never
    // touched while the coroutine may already be resuming.
    auto slot = asio::get_associated_cancellation_slot(handler);
    if (slot.is_connected()) slot.template emplace<AbortOnCancel>(AbortOnCancel{wake});
    auto pending = std::make_unique<PostableHandler<Handler>>(std::move(handler));
    auto& parked = asio::use_service<Wakeup::ParkedSet>(pending->ExecutionContext());
    WakeReason reason;
    {
      std::lock_guard lock(wake->mu_);
      if (!wake->resume_) {
        wake->handler_ = std::move(pending);
        wake->self_ = wake;
        parked.Add(*wake);
        return;
      }
      reason = wake->reason_;
    }
    pending->Post(reason);
  }
};

Wakeup::Wakeup() = default;

Wakeup::Wakeup(std::shared_ptr<Wakeup> shared) : shared_(std::move(shared)) {}

Wakeup::~Wakeup() {
  if (handler_) parked_in_->Remove(*this);
}

bool Wakeup::Claim(WakeReason reason) { return ClaimFor(reason, this); }

bool Wakeup::ClaimFor(WakeReason reason, const Wakeup* entry) {
  if (shared_) return shared_->ClaimFor(reason, entry);
  std::lock_guard lock(mu_);
  if (claimed_) return false;
  claimed_ = true;
  reason_ = reason;
  winner_ = entry;
  return true;
}

const Wakeup* Wakeup::Winner() {
  if (shared_) return shared_->Winner();
  std::lock_guard lock(mu_);
  return winner_;
}

void Wakeup::Resume() {
  if (shared_) {
    shared_->Resume();
    return;
  }
  std::unique_ptr<PendingHandler> handler;
  WakeReason reason;
  {
    std::lock_guard lock(mu_);
    resume_ = true;
    reason = reason_;
    handler = std::move(handler_);
    if (handler) parked_in_->Remove(*this);
  }
  if (handler) handler->Post(reason);
}

bool Wakeup::Claimed() {
  if (shared_) return shared_->Claimed();
  std::lock_guard lock(mu_);
  return claimed_;
}

bool Wakeup::Fire(WakeReason reason) {
  if (!Claim(reason)) return false;
  Resume();
  return true;
}

void WaitQueue::Push(std::shared_ptr<Waiter> waiter) {
  Waiter& w = *waiter;
  w.pos = items_.insert(items_.end(), std::move(waiter));
  w.queued = true;
}

std::shared_ptr<Waiter> WaitQueue::ClaimFirst(WakeReason reason) {
  while (!items_.empty()) {
    std::shared_ptr<Waiter> waiter = std::move(items_.front());
    items_.pop_front();
    waiter->queued = false;
    if (waiter->wake.Claim(reason)) return waiter;
  }
  return nullptr;
}

void WaitQueue::Remove(Waiter& waiter) {
  if (!waiter.queued) return;
  waiter.queued = false;
  items_.erase(waiter.pos);
}

void WaitQueue::FireAll(WakeReason reason) {
  while (auto waiter = ClaimFirst(reason)) waiter->wake.Resume();
}

Task<WakeReason> Park(std::shared_ptr<Waiter> waiter, Context ctx) {
  std::shared_ptr<Wakeup> wake(waiter, &waiter->wake);
  return Park(std::move(wake), std::move(ctx));
}

Task<WakeReason> Park(std::shared_ptr<Wakeup> wake, Context ctx) {
  DoneRegistration on_done = ctx.OnDone([weak = std::weak_ptr<Wakeup>(wake)] {
    if (auto w = weak.lock()) w->Fire(WakeReason::kContextEnded);
  });
  Task<WakeReason> parked = ParkOperation::Wait(wake);
  co_return co_await std::move(parked);
}

void ThrowAborted() {
  throw boost::system::system_error(asio::error::operation_aborted);
}

}  // namespace zendor::kit::runtime
