#pragma once

#include <cstdint>

namespace zendor::snmp::join {

// A refresh countdown: the first Tick is due, then every count-th one (every
// one for a count of 1 or less).
class Ready {
 public:
  explicit Ready(std::int64_t count) : count_(count) {}

  // Whether this poll refreshes.
  bool Tick() {
    const std::int64_t remaining = ready_--;
    if (remaining > 1) return false;
    ready_ = count_;
    return true;
  }

  std::int64_t Count() const { return count_; }

 private:
  std::int64_t count_;
  std::int64_t ready_ = 0;
};

}  // namespace zendor::snmp::join
