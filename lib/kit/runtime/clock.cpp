#include "lib/kit/runtime/clock.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <type_traits>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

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

// One real-clock sleep, held in the sleeping coroutine's frame: an idle task
// costs no timer object, callback or shared state on the heap.
struct SleepState {
  explicit SleepState(const boost::asio::any_io_executor& executor) : timer(executor) {}

  // Used only on the sleeping coroutine's executor (its loop or strand).
  boost::asio::steady_timer timer;
  std::atomic<bool> cancel_posted = false;
  bool cancel_ran = false;  // on the timer's executor
};

// Runs on the thread that ends the context, which must not touch the timer:
// the cancel goes to the timer's executor.
struct PostCancel {
  SleepState* state;

  void operator()() const noexcept {
    state->cancel_posted = true;
    boost::asio::post(state->timer.get_executor(), [state = state] {
      state->cancel_ran = true;
      state->timer.cancel();
    });
  }
};

class SystemClock final : public Clock {
 public:
  TimePoint Now() const override { return std::chrono::system_clock::now(); }

  Task<errors::Error> Sleep(Context ctx, Duration d) const override {
    namespace asio = boost::asio;
    if (auto err = ctx.Err()) co_return err;
    if (d <= Duration::zero()) co_return errors::Error();
    // The frame must outlive a posted cancel, so no await here may throw; a
    // cancelled await is told apart below. The setting is the whole task's:
    // it is put back before the sleep ends.
    asio::cancellation_state cancellation = co_await asio::this_coro::cancellation_state;
    if (cancellation.cancelled() != asio::cancellation_type::none) ThrowAborted();
    co_await asio::this_coro::throw_if_cancelled(false);
    asio::any_io_executor executor = co_await asio::this_coro::executor;
    SleepState state(executor);
    state.timer.expires_after(d);
    std::optional<InPlaceDone<PostCancel>> on_done(std::in_place, ctx, PostCancel{&state});
    boost::system::error_code ec;
    Task<void> wait = state.timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    co_await std::move(wait);
    // Waits for a callback running elsewhere: afterwards none can post.
    on_done.reset();
    while (state.cancel_posted && !state.cancel_ran) {
      // A cancel is on its way and uses the timer: wait until it has run.
      state.timer.expires_at(asio::steady_timer::time_point::max());
      boost::system::error_code ignored;
      Task<void> rest = state.timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
      co_await std::move(rest);
    }
    co_await asio::this_coro::throw_if_cancelled(true);
    if (!ec) co_return ctx.Err();
    if (state.cancel_ran) co_return ctx.Err();
    ThrowAborted();
  }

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
      // The timer's wake can win over the end of ctx, which may come first
      // but reach the waiter later.
      co_return ctx.Err();
    case WakeReason::kAborted:
      ThrowAborted();
    default:
      co_return ctx.Err();
  }
}

// Both are counts of nanoseconds, so one overflow check serves both.
static_assert(std::is_same_v<Clock::TimePoint::duration, Clock::Duration>);

Clock::TimePoint SaturatingAdd(Clock::TimePoint t, Clock::Duration d) {
  Clock::Duration::rep sum;
  if (__builtin_add_overflow(t.time_since_epoch().count(), d.count(), &sum)) {
    return d > Clock::Duration::zero() ? Clock::TimePoint::max() : Clock::TimePoint::min();
  }
  return Clock::TimePoint(Clock::Duration(sum));
}

Clock::Duration SaturatingSub(Clock::TimePoint a, Clock::TimePoint b) {
  Clock::Duration::rep difference;
  if (__builtin_sub_overflow(a.time_since_epoch().count(), b.time_since_epoch().count(),
                             &difference)) {
    return a > b ? Clock::Duration::max() : Clock::Duration::min();
  }
  return Clock::Duration(difference);
}

const Clock& RealClock() {
  // Never destroyed: runtime threads may still read the time while the
  // process exits.
  static const SystemClock* clock = new SystemClock();
  return *clock;
}

}  // namespace zendor::kit::runtime
