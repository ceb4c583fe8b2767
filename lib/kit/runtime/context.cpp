/*
 * Contexts are shared scopes linked into a tree. Each scope holds its end error and cause under a
 * mutex, plus a stop_source whose callbacks carry the end to child scopes, to OnDone functions and
 * to Done waiters. A child links to its parent's token only after it is built. Cancel keeps the
 * first end only, stops any deadline timer, then requests stop. Contexts that share a scope differ
 * only in labels and loop. Background has no scope, so it never ends and has no deadline.
 */
#include "lib/kit/runtime/context.h"

#include <mutex>
#include <stop_token>

#include "lib/kit/runtime/clock.h"
#include "lib/kit/runtime/task.h"
#include "lib/kit/runtime/wakeup.h"

namespace zendor::kit::runtime {

namespace {

// Ends a child scope when its parent ends.
struct PropagateCancel {
  // This pointer stays valid because link, which holds this callback, is destroyed first in the
  // child.
  Context::Scope* child;
  void operator()() const noexcept;
};

}  // namespace

struct Context::Scope {
  Scope(std::shared_ptr<Scope> parent_scope, std::optional<TimePoint> scope_deadline)
      : parent(std::move(parent_scope)), deadline(scope_deadline) {}

  // Links to the parent last, so that a parent that has already ended ends
  // this scope at once.
  void LinkToParent() {
    // If the parent's source has already stopped, the stop_callback constructor runs
    // PropagateCancel on this thread at once.
    if (parent) link.emplace(parent->source.get_token(), PropagateCancel{this});
  }

  // The first end wins; later ones change nothing.
  void Cancel(const errors::Error& end_err, const errors::Error& end_cause) {
    // request_stop runs child PropagateCancels and OnDone functions on this thread. Those take
    // locks such as this scope's mu (through a child's ErrAndCause, or Err), so the timer is taken
    // out under the lock and stopped, and stop requested, only after the lock is released.
    Timer timer;
    {
      std::lock_guard lock(mu);
      if (err) return;
      err = end_err;
      // WithCancelCause's cancel with an empty cause yields err Canceled and cause Canceled.
      cause = end_cause ? end_cause : end_err;
      timer = std::move(deadline_timer);
    }
    timer.Stop();
    source.request_stop();
  }

  std::pair<errors::Error, errors::Error> ErrAndCause() const {
    std::lock_guard lock(mu);
    return {err, cause};
  }

  const std::shared_ptr<Scope> parent;
  const std::optional<TimePoint> deadline;
  mutable std::mutex mu;
  errors::Error err;    // guarded by mu
  errors::Error cause;  // guarded by mu
  Timer deadline_timer;  // guarded by mu
  std::stop_source source;
  // Destroyed first: its destructor waits for a PropagateCancel running on
  // another thread, which uses the members above.
  std::optional<std::stop_callback<PropagateCancel>> link;
};

namespace {

void PropagateCancel::operator()() const noexcept {
  // The child copies both values, so the child of a parent whose deadline passed also reports
  // DeadlineExceeded.
  auto [err, cause] = child->parent->ErrAndCause();
  child->Cancel(err, cause);
}

Task<void> WaitDone(Context ctx) {
  if (ctx.Err()) co_return;
  // Nothing fires this fresh Waiter, so only ctx's end, or an abort (rethrown), resumes the
  // coroutine.
  Task<WakeReason> parked = Park(std::make_shared<Waiter>(), ctx);
  WakeReason reason = co_await std::move(parked);
  if (reason == WakeReason::kAborted) ThrowAborted();
}

}  // namespace

struct DoneRegistration::Impl {
  Impl(std::stop_token token, std::function<void()> fn) : callback(std::move(token), std::move(fn)) {}
  // Per std::stop_callback, fn runs at once if stop was already requested, and the destructor
  // waits for an fn running on another thread.
  std::stop_callback<std::function<void()>> callback;
};

DoneRegistration::DoneRegistration() = default;
DoneRegistration::DoneRegistration(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
DoneRegistration::DoneRegistration(DoneRegistration&&) noexcept = default;
DoneRegistration& DoneRegistration::operator=(DoneRegistration&&) noexcept = default;
DoneRegistration::~DoneRegistration() = default;

void DoneRegistration::Reset() { impl_.reset(); }

Context::Context() = default;

Context::Context(std::shared_ptr<Scope> scope, PackedLabels labels, runtime::Loop* loop)
    : scope_(std::move(scope)), labels_(std::move(labels)), loop_(loop) {}

errors::Error Context::Err() const {
  if (!scope_) return {};
  std::lock_guard lock(scope_->mu);
  return scope_->err;
}

std::optional<Context::TimePoint> Context::Deadline() const {
  return scope_ ? scope_->deadline : std::nullopt;
}

Labels Context::Labels() const { return labels_.Unpack(); }

Task<void> Context::Done() const { return WaitDone(*this); }

DoneRegistration Context::OnDone(std::function<void()> fn) const {
  // A context without a scope never ends, so fn never runs.
  if (!scope_) return {};
  return DoneRegistration(
      std::make_unique<DoneRegistration::Impl>(scope_->source.get_token(), std::move(fn)));
}

std::stop_token Context::DoneToken() const {
  return scope_ ? scope_->source.get_token() : std::stop_token();
}

Context Background() { return Context(); }

std::pair<Context, CancelFunc> WithCancel(const Context& parent) {
  auto [ctx, cancel_cause] = WithCancelCause(parent);
  return {std::move(ctx), [cancel = std::move(cancel_cause)] { cancel(Canceled); }};
}

std::pair<Context, CancelCauseFunc> WithCancelCause(const Context& parent) {
  // The child keeps the parent's deadline without arming a timer, since the parent's own end
  // reaches it through the link.
  auto scope = std::make_shared<Context::Scope>(parent.scope_, parent.Deadline());
  scope->LinkToParent();
  // The weak pointer stops the cancel function from keeping the scope alive. Once every context of
  // the scope is gone, it does nothing.
  CancelCauseFunc cancel = [weak = std::weak_ptr<Context::Scope>(scope)](errors::Error cause) {
    if (auto s = weak.lock()) s->Cancel(Canceled, cause);
  };
  return {Context(std::move(scope), parent.labels_, parent.loop_), std::move(cancel)};
}

std::pair<Context, CancelFunc> WithDeadline(const Context& parent, const Clock& clock,
                                            Context::TimePoint deadline) {
  // A parent deadline of 10s asked to become 20s keeps 10s through plain WithCancel, with no
  // timer.
  if (auto inherited = parent.Deadline(); inherited && *inherited <= deadline) {
    return WithCancel(parent);
  }
  auto scope = std::make_shared<Context::Scope>(parent.scope_, deadline);
  scope->LinkToParent();
  std::weak_ptr<Context::Scope> weak = scope;
  auto remaining = SaturatingSub(deadline, clock.Now());
  // A deadline that is already due ends the scope at once, and no timer is armed.
  if (remaining <= Clock::Duration::zero()) {
    scope->Cancel(DeadlineExceeded, DeadlineExceeded);
  } else if (!scope->ErrAndCause().first) {
    Timer timer = clock.AfterFunc(remaining, [weak] {
      if (auto s = weak.lock()) s->Cancel(DeadlineExceeded, DeadlineExceeded);
    });
    std::lock_guard lock(scope->mu);
    // Already ended: the timer is stopped as it goes out of scope.
    if (!scope->err) scope->deadline_timer = std::move(timer);
  }
  CancelFunc cancel = [weak] {
    if (auto s = weak.lock()) s->Cancel(Canceled, Canceled);
  };
  return {Context(std::move(scope), parent.labels_, parent.loop_), std::move(cancel)};
}

std::pair<Context, CancelFunc> WithTimeout(const Context& parent, const Clock& clock,
                                           std::chrono::nanoseconds timeout) {
  // A timeout of Duration::max gives TimePoint::max instead of a wrapped deadline in the past.
  return WithDeadline(parent, clock, SaturatingAdd(clock.Now(), timeout));
}

Context WithLabels(const Context& parent, runtime::Labels labels) {
  // The scope is shared, so the labelled context ends exactly with its parent.
  return Context(parent.scope_, PackedLabels(MergeLabels(parent.Labels(), std::move(labels))),
                 parent.loop_);
}

Context WithLoop(const Context& parent, Loop& loop) {
  return Context(parent.scope_, parent.labels_, &loop);
}

errors::Error Cause(const Context& ctx) {
  // Gives an empty cause until the context has ended.
  if (!ctx.scope_) return {};
  return ctx.scope_->ErrAndCause().second;
}

}  // namespace zendor::kit::runtime
