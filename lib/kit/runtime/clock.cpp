#include "lib/kit/runtime/clock.h"

#include <mutex>

#include <boost/asio/steady_timer.hpp>

#include "lib/kit/errors/error.h"
#include "lib/kit/runtime/context.h"
#include "lib/kit/runtime/io.h"
#include "lib/kit/runtime/task.h"
#include "lib/kit/runtime/wakeup.h"

namespace zendor::kit::runtime {

namespace {

// A steady timer on the calling thread's loop, so that a timer armed by a task
// fires on the task's thread; fn runs from its completion handler.
struct RealTimerState {
  explicit RealTimerState(boost::asio::io_context& io, std::function<void()> f)
      : timer(io), fn(std::move(f)) {}

  std::mutex mu;
  boost::asio::steady_timer timer;  // cancel() guarded by mu
  std::function<void()> fn;         // guarded by mu; empty once run or stopped
};

class RealTimer final : public Timer::Impl {
 public:
  explicit RealTimer(std::shared_ptr<RealTimerState> state) : state_(std::move(state)) {}

  bool Stop() override {
    std::lock_guard lock(state_->mu);
    if (!state_->fn) return false;
    state_->fn = nullptr;
    // Frees the timer's slot now rather than when it would have expired.
    state_->timer.cancel();
    return true;
  }

 private:
  std::shared_ptr<RealTimerState> state_;
};

class SystemClock final : public Clock {
 public:
  TimePoint Now() const override { return std::chrono::system_clock::now(); }

  Timer AfterFunc(Duration d, std::function<void()> fn) const override {
    auto state =
        std::make_shared<RealTimerState>(Runtime::Process().IoContext(), std::move(fn));
    state->timer.expires_after(d);
    state->timer.async_wait([state](const boost::system::error_code&) {
      std::function<void()> fn;
      {
        std::lock_guard lock(state->mu);
        fn = std::move(state->fn);
        state->fn = nullptr;
      }
      if (fn) fn();
    });
    return Timer(std::make_unique<RealTimer>(std::move(state)));
  }
};

}  // namespace

Timer& Timer::operator=(Timer&& other) noexcept {
  if (this != &other) {
    Stop();
    impl_ = std::move(other.impl_);
  }
  return *this;
}

bool Timer::Stop() {
  if (!impl_) return false;
  bool stopped = impl_->Stop();
  impl_.reset();
  return stopped;
}

Task<errors::Error> Clock::Sleep(Context ctx, Duration d) const {
  if (auto err = ctx.Err()) co_return err;
  if (d <= Duration::zero()) co_return errors::Error();
  auto waiter = std::make_shared<Waiter>();
  Timer timer = AfterFunc(d, [weak = std::weak_ptr<Waiter>(waiter)] {
    if (auto w = weak.lock()) w->wake.Fire(WakeReason::kFired);
  });
  Task<WakeReason> parked = Park(waiter, ctx);
  WakeReason reason = co_await std::move(parked);
  switch (reason) {
    case WakeReason::kFired:
      co_return errors::Error();
    case WakeReason::kAborted:
      ThrowAborted();
    default:
      co_return ctx.Err();
  }
}

const Clock& RealClock() {
  // Never destroyed: runtime threads may still read the time while the
  // process exits.
  static const SystemClock* clock = new SystemClock();
  return *clock;
}

}  // namespace zendor::kit::runtime
