#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>

#include "lib/kit/runtime/clock.h"
#include "lib/kit/runtime/signal.h"

namespace zendor::snmp {

// When an object's polls begin: the latest one, its period, and the one whose
// data set is published. The clock's zero before the first.
struct PollTimes {
  kit::runtime::Clock::TimePoint Began{};
  std::chrono::nanoseconds Period{0};
  kit::runtime::Clock::TimePoint PublishedBegan{};
};

// The first-sync latch of a polled object, the count of the data sets it
// published, when its polls began and the lock of its data. The latch fires
// on the first Ready and stays fired; the first-poll latch fires on the first
// Ready or Failed.
class Sync {
 public:
  // Called by the poll task as a poll begins.
  void Began(kit::runtime::Clock::TimePoint at, std::chrono::nanoseconds period) const {
    std::lock_guard lock(published_mutex_);
    times_.Began = at;
    times_.Period = period;
  }
  // Called after each new data set is swapped in. Counted before the latch
  // fires: a waiter woken on another thread finds the set already counted.
  void Ready() const {
    kit::runtime::Signal published;
    {
      std::lock_guard lock(published_mutex_);
      ++published_;
      times_.PublishedBegan = times_.Began;
      published = std::exchange(next_, kit::runtime::Signal());
    }
    wait_.Fire();
    polled_.Fire();
    published.Fire();
  }
  // Called after a poll that failed; reason is why.
  void Failed(std::string reason) const {
    {
      std::lock_guard lock(published_mutex_);
      failure_ = std::move(reason);
    }
    polled_.Fire();
  }
  const kit::runtime::Signal& Wait() const { return wait_; }
  // Fires once the first poll has ended, well or not.
  const kit::runtime::Signal& FirstPoll() const { return polled_; }
  // Why the latest failed poll failed; empty before any failed.
  std::string Failure() const {
    std::lock_guard lock(published_mutex_);
    return failure_;
  }
  // How many data sets were published, and a signal that fires when the next
  // one is.
  std::pair<std::uint64_t, kit::runtime::Signal> Published() const {
    std::lock_guard lock(published_mutex_);
    return {published_, next_};
  }
  PollTimes Times() const {
    std::lock_guard lock(published_mutex_);
    return times_;
  }
  // The poll task's way to poll at once and keep that phase from then on.
  void SetRephase(std::function<void()> rephase) const {
    std::lock_guard lock(published_mutex_);
    rephase_ = std::move(rephase);
  }
  // Polls at once, later polls one period apart from now; nothing without
  // a poll task.
  void Rephase() const {
    std::function<void()> rephase;
    {
      std::lock_guard lock(published_mutex_);
      rephase = rephase_;
    }
    if (rephase) rephase();
  }
  // Held for reading by readers and for writing only while new data is
  // swapped in.
  std::shared_mutex& Mutex() const { return mutex_; }

 private:
  kit::runtime::Signal wait_;
  kit::runtime::Signal polled_;
  mutable std::mutex published_mutex_;
  mutable std::string failure_;
  mutable std::uint64_t published_ = 0;
  mutable PollTimes times_;
  mutable std::function<void()> rephase_;
  mutable kit::runtime::Signal next_;
  mutable std::shared_mutex mutex_;
};

}  // namespace zendor::snmp
