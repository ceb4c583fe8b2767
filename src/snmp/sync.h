#pragma once

#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "lib/kit/runtime/signal.h"

namespace zendor::snmp {

// The first-sync latch of a polled object, the count of the data sets it
// published and the lock of its data. The latch fires on the first Ready and
// stays fired.
class Sync {
 public:
  // Called after each new data set is swapped in. Counted before the latch
  // fires: a waiter woken on another thread finds the set already counted.
  void Ready() const {
    kit::runtime::Signal published;
    {
      std::lock_guard lock(publishedMutex_);
      ++published_;
      published = std::exchange(next_, kit::runtime::Signal());
    }
    wait_.Fire();
    published.Fire();
  }
  const kit::runtime::Signal& Wait() const { return wait_; }
  // How many data sets were published, and a signal that fires when the next
  // one is.
  std::pair<std::uint64_t, kit::runtime::Signal> Published() const {
    std::lock_guard lock(publishedMutex_);
    return {published_, next_};
  }
  // Held for reading by readers and for writing only while new data is
  // swapped in.
  std::shared_mutex& Mutex() const { return mutex_; }

 private:
  kit::runtime::Signal wait_;
  mutable std::mutex publishedMutex_;
  mutable std::uint64_t published_ = 0;
  mutable kit::runtime::Signal next_;
  mutable std::shared_mutex mutex_;
};

}  // namespace zendor::snmp
