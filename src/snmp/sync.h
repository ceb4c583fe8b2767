#pragma once

#include <shared_mutex>

#include "lib/kit/runtime/signal.h"

namespace zendor::snmp {

// The first-sync latch of a polled object and the lock of its data. The
// signal fires on the first Ready and stays fired.
class Sync {
 public:
  void Ready() const { wait_.Fire(); }
  const kit::runtime::Signal& Wait() const { return wait_; }
  // Held for reading by readers and for writing only while new data is
  // swapped in.
  std::shared_mutex& Mutex() const { return mutex_; }

 private:
  kit::runtime::Signal wait_;
  mutable std::shared_mutex mutex_;
};

}  // namespace zendor::snmp
