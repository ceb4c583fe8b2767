#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "lib/kit/errors/error.h"
#include "lib/kit/runtime/blocking_pool.h"
#include "lib/kit/runtime/context.h"
#include "lib/kit/runtime/task.h"
#include "lib/kit/runtime/task_registry.h"
#include "lib/kit/runtime/wakeup.h"

namespace zendor::kit::runtime {

// What RunBlocking gives when the blocking pool's queue is full.
inline const errors::Error& ErrBlockingQueueFull = errors::Sentinel("blocking queue full");

namespace detail {

// Queues job on pool, to run when wanted says so as its turn comes; false
// when full.
bool Submit(BlockingPool& pool, std::function<void()> job, std::function<bool()> wanted);

template <class R>
struct Outcome {
  using type = errors::Result<R>;
  static type Run(auto& fn) { return fn(); }
};
template <>
struct Outcome<void> {
  using type = errors::Error;
  static type Run(auto& fn) {
    fn();
    return {};
  }
};
template <>
struct Outcome<errors::Error> {
  using type = errors::Error;
  static type Run(auto& fn) { return fn(); }
};
template <class R>
struct Outcome<errors::Result<R>> {
  using type = errors::Result<R>;
  static type Run(auto& fn) { return fn(); }
};

template <class T>
T FromError(const errors::Error& err) {
  if constexpr (std::is_same_v<T, errors::Error>) {
    return err;
  } else {
    return tl::unexpected(err);
  }
}

// fn and what its run gives to the coroutine parked on it: its result, or the
// exception that escaped it.
template <class F>
struct PoolJob : Waiter {
  using Outcome = detail::Outcome<std::invoke_result_t<F&>>;
  using Result = typename Outcome::type;

  explicit PoolJob(F f) : fn(std::move(f)) {}

  // Runs fn on a pool thread and hands its outcome over; an exception whose
  // caller has given up is reported as a task's.
  void Run(const Context& ctx) {
    try {
      Result outcome = Outcome::Run(fn);
      MarkThreadFree();
      if (wake.Claim(WakeReason::kFired)) {
        result.emplace(std::move(outcome));
        wake.Resume();
      }
    } catch (...) {
      MarkThreadFree();
      if (wake.Claim(WakeReason::kFired)) {
        error = std::current_exception();
        wake.Resume();
      } else {
        OnTaskException(std::current_exception(), ctx.Labels());
      }
    }
  }

  // What the parked coroutine takes once fired.
  Result Take() {
    if (error) std::rethrow_exception(error);
    return std::move(*result);
  }

  F fn;
  std::optional<Result> result;
  std::exception_ptr error;
};

}  // namespace detail

// What RunBlocking gives for a function returning R: errors::Error for void
// and Error, Result<X> for Result<X>, Result<R> otherwise.
template <class R>
using BlockingResult = typename detail::Outcome<R>::type;

namespace detail {

template <class F>
Task<BlockingResult<std::invoke_result_t<F&>>> RunOn(BlockingPool& pool, Context ctx, F fn) {
  using Result = typename Outcome<std::invoke_result_t<F&>>::type;
  if (auto err = ctx.Err()) co_return FromError<Result>(err);

  auto job = std::make_shared<PoolJob<F>>(std::move(fn));
  // Not when the caller gave up while the job waited for a thread: no wait is
  // reported for a call that never ran.
  bool queued = Submit(
      pool, [job, ctx] { job->Run(ctx); },
      [job, ctx] { return !ctx.Err() && !job->wake.Claimed(); });
  if (!queued) co_return FromError<Result>(ErrBlockingQueueFull);
  Task<WakeReason> parked = Park(job, ctx);
  WakeReason reason = co_await std::move(parked);
  switch (reason) {
    case WakeReason::kFired:
      co_return job->Take();
    case WakeReason::kAborted:
      ThrowAborted();
    default:
      co_return FromError<Result>(ctx.Err());
  }
}

}  // namespace detail

// Runs fn on pool's threads (libcurl, synchronous gRPC, file walks) and
// resumes the caller on its own executor with fn's result. When ctx ends
// first it gives ctx.Err() at once: fn is then never started when its turn
// comes, and a fn already running runs to completion with its result dropped.
// Gives ErrBlockingQueueFull, without running fn, when the pool's queue is
// full. An exception escaping fn is rethrown to the caller; when the caller
// has given up by then, it is reported as a task's (OnTaskException). A
// deadline of the call itself belongs inside fn: it then runs from the
// moment the call gets a thread.
template <class F>
Task<BlockingResult<std::invoke_result_t<F&>>> RunBlocking(BlockingPool& pool, Context ctx,
                                                          F fn) {
  return detail::RunOn(pool, std::move(ctx), std::move(fn));
}

}  // namespace zendor::kit::runtime
