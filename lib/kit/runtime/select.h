#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "lib/kit/runtime/clock.h"
#include "lib/kit/runtime/context.h"
#include "lib/kit/runtime/task_fwd.h"
#include "lib/kit/runtime/wakeup.h"

namespace zendor::kit::errors {
class Error;
}  // namespace zendor::kit::errors

namespace zendor::kit::runtime {

template <class T>
class Channel;

// One case of a Select, as the primitive it waits on implements it. The
// select calls Ready, then (when no case was ready) Arm, then, once a case
// has won, Disarm, each once.
class SelectCase {
 public:
  virtual ~SelectCase() = default;

  // The mutex guarding the primitive's wait queues, held across Ready and Arm
  // together with those of the other cases; nullptr when there is none.
  virtual std::mutex* Mutex() { return nullptr; }
  // Completes the case and gives true when that needs no waiting.
  virtual bool Ready() = 0;
  // Parks an entry made on shared: its claim is the one claim of the select.
  virtual void Arm(const std::shared_ptr<Wakeup>& shared) = 0;
  // Takes the entry back. When winner is the entry, completes the case (with
  // reason) and gives true. Called without any lock held.
  virtual bool Disarm(const Wakeup* winner, WakeReason reason) = 0;
};

// Waits for the first of several cases, like Go's select. Exactly one case
// fires, and only that one has an effect: a receive that does not fire takes
// no value off its channel (a sender parked with a value stays parked), a
// send that does not fire sends nothing.
//
// Add the cases, then await Wait once; the select and what its cases refer to
// must outlive the wait. When Wait starts, an ended context's case fires at
// once; otherwise one of the cases that need no waiting, picked at random.
class Select {
 public:
  Select() = default;
  Select(const Select&) = delete;
  Select& operator=(const Select&) = delete;

  // Each gives the index of its case: the number of cases added before it.

  // Fires with the next value of ch in out, or with nullopt in out once ch is
  // closed and drained.
  template <class T>
  std::size_t Receive(const Channel<T>& ch, std::optional<T>& out) {
    return Add(std::make_unique<typename Channel<T>::ReceiveCase>(ch, out));
  }
  // Fires once value is buffered or taken by a receiver, or once ch is closed
  // (value not sent; *closed, when given, is then ErrChannelClosed).
  template <class T>
  std::size_t Send(const Channel<T>& ch, T value, errors::Error* closed = nullptr) {
    return Add(std::make_unique<typename Channel<T>::SendCase>(ch, std::move(value), closed));
  }
  // Fires when clock reaches deadline.
  std::size_t Until(const Clock& clock, Clock::TimePoint deadline);
  // Fires when ctx ends.
  std::size_t Done(const Context& ctx);
  std::size_t Add(std::unique_ptr<SelectCase> select_case);

  // The index of the case that fired. Cancelling the await fires none and
  // ends it with operation_aborted.
  Task<std::size_t> Wait();

 private:
  std::optional<std::size_t> FireReadyOrArm(const std::shared_ptr<Wakeup>& shared);
  std::size_t Disarm(const Wakeup* winner, WakeReason reason);

  std::vector<std::unique_ptr<SelectCase>> cases_;
  std::vector<std::size_t> contexts_;  // the Done cases, checked first
};

}  // namespace zendor::kit::runtime
