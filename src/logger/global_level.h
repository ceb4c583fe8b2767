#pragma once

#include <atomic>

#include "logger/level.h"

namespace zendor::logger {

namespace detail {
extern std::atomic<Level> global_level;
}  // namespace detail

// The process-wide minimum level (info at start); every logger also checks it.
inline Level GlobalLevel() {
  return detail::global_level.load(std::memory_order_relaxed);
}

void SetGlobalLevel(Level level);

}  // namespace zendor::logger
