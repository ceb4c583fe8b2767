#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "lib/kit/errors/error.h"
#include "lib/kit/runtime/context.h"
#include "lib/kit/runtime/ring.h"
#include "lib/kit/runtime/select.h"
#include "lib/kit/runtime/task.h"
#include "lib/kit/runtime/wakeup.h"

namespace zendor::kit::runtime {

inline const errors::Error& ErrChannelClosed = errors::Sentinel("send on closed channel");

// A bounded FIFO channel between tasks. Capacity 0 is a hand-over: a send
// completes only when a receiver has taken the value. A cheap copyable handle;
// copies are the same channel. Safe from any thread and strand. Select waits
// on several channels at once.
template <class T>
class Channel {
 public:
  explicit Channel(std::size_t capacity = 0) : state_(std::make_shared<State>(capacity)) {}

  // Gives no error once the value is buffered or taken by a receiver; ctx.Err()
  // when ctx ends first (the value was not sent); ErrChannelClosed when the
  // channel is closed, or gets closed while the send waits.
  Task<errors::Error> Send(Context ctx, T value) const {
    return SendOn(state_, std::move(ctx), std::move(value));
  }

  // The next value. nullopt when ctx ended first, or when the channel is closed
  // and drained: tell them apart with ctx.Err(). An ended ctx receives nothing.
  Task<std::optional<T>> Receive(Context ctx) const { return ReceiveOn(state_, std::move(ctx)); }

  // Sends when that needs no waiting; otherwise (full or closed) drops value
  // and gives false.
  bool TrySend(T value) const {
    std::lock_guard lock(state_->mu);
    return !state_->closed && Offer(*state_, value);
  }

  // A value that needs no waiting, or nullopt.
  std::optional<T> TryReceive() const {
    std::lock_guard lock(state_->mu);
    return Take(*state_);
  }

  // Ends the channel: waiting senders get ErrChannelClosed, receivers drain the
  // buffer and then get nullopt. Closing again does nothing.
  void Close() const {
    std::lock_guard lock(state_->mu);
    if (state_->closed) return;
    state_->closed = true;
    state_->senders.FireAll(WakeReason::kClosed);
    state_->receivers.FireAll(WakeReason::kClosed);
  }

 private:
  friend class Select;

  struct ValueWaiter : Waiter {
    using Waiter::Waiter;
    std::optional<T> value;
  };

  struct State {
    explicit State(std::size_t capacity) : buffer(capacity) {}
    std::mutex mu;
    Ring<T> buffer;
    bool closed = false;
    WaitQueue senders;    // parked with their value while the buffer is full
    WaitQueue receivers;  // parked while the buffer is empty
  };

  // Hands value to a waiting receiver or buffers it. Holds state.mu.
  static bool Offer(State& state, T& value) {
    if (auto waiter = state.receivers.ClaimFirst(WakeReason::kFired)) {
      static_cast<ValueWaiter&>(*waiter).value.emplace(std::move(value));
      waiter->wake.Resume();
      return true;
    }
    if (!state.buffer.full()) {
      state.buffer.push_back(std::move(value));
      return true;
    }
    return false;
  }

  // Takes the oldest value: from the buffer (refilled from the first waiting
  // sender) or, unbuffered, from a waiting sender. Holds state.mu.
  static std::optional<T> Take(State& state) {
    std::optional<T> value;
    if (!state.buffer.empty()) {
      value.emplace(state.buffer.pop_front());
      if (auto sender = state.senders.ClaimFirst(WakeReason::kFired)) {
        state.buffer.push_back(std::move(*static_cast<ValueWaiter&>(*sender).value));
        sender->wake.Resume();
      }
    } else if (auto sender = state.senders.ClaimFirst(WakeReason::kFired)) {
      value.emplace(std::move(*static_cast<ValueWaiter&>(*sender).value));
      sender->wake.Resume();
    }
    return value;
  }

  static Task<errors::Error> SendOn(std::shared_ptr<State> state, Context ctx, T value) {
    if (auto err = ctx.Err()) co_return err;
    auto waiter = std::make_shared<ValueWaiter>();
    {
      std::lock_guard lock(state->mu);
      if (state->closed) co_return ErrChannelClosed;
      if (Offer(*state, value)) co_return errors::Error();
      waiter->value.emplace(std::move(value));
      state->senders.Push(waiter);
    }
    Task<WakeReason> parked = Park(waiter, ctx);
    WakeReason reason = co_await std::move(parked);
    if (reason == WakeReason::kFired) co_return errors::Error();
    {
      std::lock_guard lock(state->mu);
      state->senders.Remove(*waiter);
    }
    if (reason == WakeReason::kAborted) ThrowAborted();
    if (reason == WakeReason::kClosed) co_return ErrChannelClosed;
    co_return ctx.Err();
  }

  static Task<std::optional<T>> ReceiveOn(std::shared_ptr<State> state, Context ctx) {
    if (ctx.Err()) co_return std::nullopt;
    auto waiter = std::make_shared<ValueWaiter>();
    {
      std::lock_guard lock(state->mu);
      std::optional<T> value = Take(*state);
      if (value || state->closed) co_return std::move(value);
      state->receivers.Push(waiter);
    }
    Task<WakeReason> parked = Park(waiter, ctx);
    WakeReason reason = co_await std::move(parked);
    if (reason == WakeReason::kFired) co_return std::move(waiter->value);
    {
      std::lock_guard lock(state->mu);
      state->receivers.Remove(*waiter);
    }
    if (reason == WakeReason::kAborted) ThrowAborted();
    co_return std::nullopt;
  }

  class ReceiveCase final : public SelectCase {
   public:
    ReceiveCase(const Channel& ch, std::optional<T>& out) : state_(ch.state_), out_(out) {}

    std::mutex* Mutex() override { return &state_->mu; }

    bool Ready() override {
      std::optional<T> value = Take(*state_);
      if (!value && !state_->closed) return false;
      out_ = std::move(value);
      return true;
    }

    void Arm(const std::shared_ptr<Wakeup>& shared) override {
      entry_ = std::make_shared<ValueWaiter>(shared);
      state_->receivers.Push(entry_);
    }

    bool Disarm(const Wakeup* winner, WakeReason) override {
      {
        std::lock_guard lock(state_->mu);
        state_->receivers.Remove(*entry_);
      }
      if (winner != &entry_->wake) return false;
      out_ = std::move(entry_->value);  // none when closed
      return true;
    }

   private:
    const std::shared_ptr<State> state_;
    std::optional<T>& out_;
    std::shared_ptr<ValueWaiter> entry_;
  };

  class SendCase final : public SelectCase {
   public:
    SendCase(const Channel& ch, T value, errors::Error* closed)
        : state_(ch.state_), value_(std::move(value)), closed_(closed) {}

    std::mutex* Mutex() override { return &state_->mu; }

    bool Ready() override {
      if (state_->closed) {
        if (closed_) *closed_ = ErrChannelClosed;
        return true;
      }
      return Offer(*state_, value_);
    }

    void Arm(const std::shared_ptr<Wakeup>& shared) override {
      entry_ = std::make_shared<ValueWaiter>(shared);
      entry_->value.emplace(std::move(value_));
      state_->senders.Push(entry_);
    }

    bool Disarm(const Wakeup* winner, WakeReason reason) override {
      {
        std::lock_guard lock(state_->mu);
        state_->senders.Remove(*entry_);
      }
      if (winner != &entry_->wake) return false;
      if (reason == WakeReason::kClosed && closed_) *closed_ = ErrChannelClosed;
      return true;
    }

   private:
    const std::shared_ptr<State> state_;
    T value_;
    errors::Error* const closed_;
    std::shared_ptr<ValueWaiter> entry_;
  };

  std::shared_ptr<State> state_;
};

}  // namespace zendor::kit::runtime
