/*
 * Defines the process-wide minimum level, info at start, set with a relaxed atomic store.
 */
#include "logger/global_level.h"

namespace zendor::logger {

namespace detail {
std::atomic<Level> global_level{Level::Info};
}  // namespace detail

void SetGlobalLevel(Level level) {
  detail::global_level.store(level, std::memory_order_relaxed);
}

}  // namespace zendor::logger
