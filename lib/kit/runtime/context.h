#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <utility>

#include "lib/kit/errors/error.h"
#include "lib/kit/runtime/labels.h"
#include "lib/kit/runtime/task_fwd.h"

namespace zendor::kit::runtime {

class Clock;
class Loop;
template <class Fn>
class InPlaceDone;

// What Err() gives once a context has been cancelled or its deadline passed.
inline const errors::Error& Canceled = errors::Sentinel("context canceled");
inline const errors::Error& DeadlineExceeded = errors::Sentinel("context deadline exceeded");

// Keeps an OnDone callback registered. Destroying (or Reset) deregisters it;
// when the callback is running on another thread at that moment, waits until
// it returns, so the callback may use what the owner of the registration owns.
// Never destroy it while holding a lock that the callback takes.
class DoneRegistration {
 public:
  DoneRegistration();
  DoneRegistration(DoneRegistration&&) noexcept;
  DoneRegistration& operator=(DoneRegistration&&) noexcept;
  ~DoneRegistration();

  void Reset();

  struct Impl;
  explicit DoneRegistration(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

// A cancellation scope with an optional deadline, the labels of the task
// that runs under it and the loop its tasks run on. A cheap copyable handle: copies observe the same scope.
// Ending a context ends every context derived from it, never its parent.
// Safe to use from any thread.
class Context {
 public:
  using TimePoint = std::chrono::system_clock::time_point;

  // The background context: never ends, no deadline, no labels.
  Context();

  // Absent while the context lives; Canceled or DeadlineExceeded after it ended.
  errors::Error Err() const;

  // The earliest deadline of this context and its ancestors.
  std::optional<TimePoint> Deadline() const;

  // The labels carried by this context, in order.
  runtime::Labels Labels() const;

  // The loop that the tasks started under this context run on; nullptr when
  // none was given.
  runtime::Loop* TaskLoop() const { return loop_; }

  // Completes when the context ends (at once when it has already ended).
  // Cancelling the await itself completes it with operation_aborted. To wait
  // for the end or something else, use a Select with a Done case.
  Task<void> Done() const;

  // Runs fn once when the context ends, on the thread that ends it; at once,
  // on the calling thread, when it has already ended. Never runs fn for a
  // context that cannot end. fn must be short and must not block.
  [[nodiscard]] DoneRegistration OnDone(std::function<void()> fn) const;

  struct Scope;

 private:
  template <class Fn>
  friend class InPlaceDone;

  // Stops when the context ends; never for a context that cannot end.
  std::stop_token DoneToken() const;

  Context(std::shared_ptr<Scope> scope, PackedLabels labels, runtime::Loop* loop);

  std::shared_ptr<Scope> scope_;
  PackedLabels labels_;
  runtime::Loop* loop_ = nullptr;

  friend std::pair<Context, std::function<void(errors::Error)>> WithCancelCause(
      const Context& parent);
  friend std::pair<Context, std::function<void()>> WithDeadline(const Context& parent,
                                                                 const Clock& clock,
                                                                 TimePoint deadline);
  friend Context WithLabels(const Context& parent, runtime::Labels labels);
  friend Context WithLoop(const Context& parent, runtime::Loop& loop);
  friend errors::Error Cause(const Context& ctx);
};

// OnDone kept in its owner's storage instead of on the heap, for a wait that
// holds it in its own frame. The same rules as OnDone and its registration.
template <class Fn>
class InPlaceDone {
 public:
  InPlaceDone(const Context& ctx, Fn fn) : callback_(ctx.DoneToken(), std::move(fn)) {}

 private:
  std::stop_callback<Fn> callback_;
};

// Ends its context; calling it again, or after the context ended, does nothing.
using CancelFunc = std::function<void()>;
// Ends its context with Err() Canceled and the given cause (Canceled when absent).
using CancelCauseFunc = std::function<void(errors::Error)>;

Context Background();

// A child that ends with its parent or when cancel is called ("context canceled").
std::pair<Context, CancelFunc> WithCancel(const Context& parent);
std::pair<Context, CancelCauseFunc> WithCancelCause(const Context& parent);

// A child that also ends with DeadlineExceeded once clock reaches deadline.
std::pair<Context, CancelFunc> WithDeadline(const Context& parent, const Clock& clock,
                                            Context::TimePoint deadline);
std::pair<Context, CancelFunc> WithTimeout(const Context& parent, const Clock& clock,
                                           std::chrono::nanoseconds timeout);

// A child sharing the parent's cancellation that carries MergeLabels(parent labels, labels).
Context WithLabels(const Context& parent, runtime::Labels labels);

// A child sharing the parent's cancellation and labels whose tasks run on loop.
Context WithLoop(const Context& parent, Loop& loop);

// Why ctx ended: the cause given to a CancelCauseFunc, else Err(); absent while it lives.
errors::Error Cause(const Context& ctx);

}  // namespace zendor::kit::runtime
