#pragma once

#include <list>
#include <memory>
#include <mutex>

#include "lib/kit/runtime/context.h"
#include "lib/kit/runtime/task_fwd.h"

namespace zendor::kit::runtime {

// Why a parked coroutine was resumed.
enum class WakeReason {
  kFired,         // the awaited event happened
  kContextEnded,  // the context of the wait ended first
  kAborted,       // the await itself was cancelled (asio cancellation)
  kClosed,        // the channel was closed
};

// The building block of every wait in the runtime: one parked coroutine and the
// one event that resumes it. The first claim decides the reason and later claims
// fail, so a coroutine is never resumed twice whatever races with what. A claim
// may come before the coroutine parks; it then resumes at once.
//
// The entries of a Select share one claim: each is a Wakeup made on the shared
// one, to which it passes its claims and resumes, so that one entry wins and
// the shared Wakeup knows which.
class Wakeup {
 public:
  Wakeup();
  explicit Wakeup(std::shared_ptr<Wakeup> shared);
  Wakeup(const Wakeup&) = delete;
  Wakeup& operator=(const Wakeup&) = delete;
  ~Wakeup();

  // True for the first claim only. The winner hands over any value the waiter
  // is to receive and then calls Resume once.
  bool Claim(WakeReason reason);
  void Resume();
  // Claim, and Resume when the claim won.
  bool Fire(WakeReason reason);
  // Whether a claim has been made: the waiter no longer wants the event.
  bool Claimed();
  // The Wakeup whose claim won: this one, or the entry made on it that
  // claimed; nullptr before any claim.
  const Wakeup* Winner();

  class PendingHandler;
  class ParkedSet;

 private:
  friend class ParkOperation;

  bool ClaimFor(WakeReason reason, const Wakeup* entry);

  const std::shared_ptr<Wakeup> shared_;  // set on the entries of a Select
  std::mutex mu_;
  bool claimed_ = false;
  const Wakeup* winner_ = nullptr;
  bool resume_ = false;
  WakeReason reason_ = WakeReason::kFired;
  std::unique_ptr<PendingHandler> handler_;
  // Where handler_ is listed while it waits; the set's own mutex guards the
  // listing.
  ParkedSet* parked_in_ = nullptr;
  std::weak_ptr<Wakeup> self_;
  bool listed_ = false;
  Wakeup* listed_prev_ = nullptr;
  Wakeup* listed_next_ = nullptr;
};

// A waiter that a primitive keeps in its WaitQueue while it is parked.
struct Waiter {
  Waiter() = default;
  // An entry of a Select: wake claims through shared.
  explicit Waiter(std::shared_ptr<Wakeup> shared) : wake(std::move(shared)) {}

  Wakeup wake;
  bool queued = false;
  std::list<std::shared_ptr<Waiter>>::iterator pos;
};

// The parked waiters of one primitive, in arrival order. Guarded by the
// primitive's mutex: every call must hold it.
class WaitQueue {
 public:
  void Push(std::shared_ptr<Waiter> waiter);
  // Takes the first waiter whose claim with reason wins off the queue, skipping
  // waiters already claimed; nullptr when none. The caller then calls Resume.
  std::shared_ptr<Waiter> ClaimFirst(WakeReason reason);
  // Takes waiter off the queue when it is still on it.
  void Remove(Waiter& waiter);
  // Fires every waiter with reason and empties the queue.
  void FireAll(WakeReason reason);

 private:
  std::list<std::shared_ptr<Waiter>> items_;
};

// Suspends the calling coroutine until waiter's wake is fired. ctx ending
// fires it with kContextEnded; cancelling the await fires it with kAborted. The
// coroutine resumes on its own executor.
Task<WakeReason> Park(std::shared_ptr<Waiter> waiter, Context ctx);
// The same for a bare Wakeup, never one made on a shared Wakeup.
Task<WakeReason> Park(std::shared_ptr<Wakeup> wake, Context ctx);

// Ends an await that was cancelled through asio (operation_aborted).
[[noreturn]] void ThrowAborted();

}  // namespace zendor::kit::runtime
