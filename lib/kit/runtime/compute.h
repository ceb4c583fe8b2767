#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "lib/kit/errors/error.h"
#include "lib/kit/runtime/blocking.h"
#include "lib/kit/runtime/context.h"
#include "lib/kit/runtime/task.h"
#include "lib/kit/runtime/task_registry.h"
#include "lib/kit/runtime/wakeup.h"

namespace zendor::kit::runtime {

// What RunCompute gives when the compute pool's queue is full.
inline const errors::Error& ErrComputeQueueFull = errors::Sentinel("compute queue full");

namespace detail {

// Queues job on the compute pool of the process runtime; false when full.
bool SubmitCompute(std::function<void()> job);

// A compute job, which runs only if it leaves the queue before its caller
// abandons it.
template <class F>
struct ComputeJob : PoolJob<F> {
  enum class Stage { kQueued, kStarted, kAbandoned };

  explicit ComputeJob(F f) : PoolJob<F>(std::move(f)) {}

  // The one that moves the job out of kQueued decides whether fn runs.
  bool Leave(Stage to) {
    Stage expected = Stage::kQueued;
    return stage.compare_exchange_strong(expected, to);
  }

  std::atomic<Stage> stage = Stage::kQueued;
};

}  // namespace detail

// Called now and then by a compute job that may run long: when other compute
// jobs wait for a thread, lets the one that has waited longest run and waits
// its turn again, so that every job gets its share. Returns at once outside
// a compute job, when none waits and when ctx has ended; stops waiting when
// ctx ends, and the job should then return soon.
void YieldCompute(const Context& ctx);

// Runs CPU-bound fn (a script run, an archive, a compression) on the bounded
// compute pool, so that I/O threads stay free, and resumes the caller on its
// own executor with fn's result (shaped as RunBlocking's). While every
// compute thread is busy fn waits its turn in the queue. When ctx ends before
// fn starts, fn never runs and the caller gets ctx.Err() at once; once fn has
// started the caller waits for it and gets its result, so fn may use what
// the caller owns: work that can run long must watch ctx itself, and call
// YieldCompute. Gives
// ErrComputeQueueFull, without running fn, when the queue is full. An
// exception escaping fn is rethrown to the caller; when the caller has given
// up by then, it is reported as a task's (OnTaskException).
template <class F>
Task<BlockingResult<std::invoke_result_t<F&>>> RunCompute(Context ctx, F fn) {
  using Outcome = detail::Outcome<std::invoke_result_t<F&>>;
  using Result = typename Outcome::type;
  if (auto err = ctx.Err()) co_return detail::FromError<Result>(err);

  using Job = detail::ComputeJob<F>;
  using Stage = typename Job::Stage;
  auto job = std::make_shared<Job>(std::move(fn));
  bool queued = detail::SubmitCompute([job, ctx] {
    if (job->Leave(Stage::kStarted)) job->Run(ctx);
  });
  if (!queued) co_return detail::FromError<Result>(ErrComputeQueueFull);
  // Runs on the thread that ends ctx and needs no other thread to be free.
  DoneRegistration abandon = ctx.OnDone([weak = std::weak_ptr<Job>(job)] {
    auto queued_job = weak.lock();
    if (queued_job && queued_job->Leave(Stage::kAbandoned)) {
      queued_job->wake.Fire(WakeReason::kContextEnded);
    }
  });
  Task<WakeReason> parked = Park(job, Background());
  WakeReason reason = co_await std::move(parked);
  switch (reason) {
    case WakeReason::kFired:
      co_return job->Take();
    case WakeReason::kAborted:
      job->Leave(Stage::kAbandoned);
      ThrowAborted();
    default:
      co_return detail::FromError<Result>(ctx.Err());
  }
}

}  // namespace zendor::kit::runtime
