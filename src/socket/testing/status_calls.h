#pragma once

#include "lib/kit/runtime/blocking_pool.h"

namespace zendor::socket::testing {

// The discoveries' status-report threads, as the program has them; never
// destroyed, as a call may outlive its test.
inline kit::runtime::BlockingPool& StatusCalls() {
  static auto* const pool = new kit::runtime::BlockingPool("discovery status", 8);
  return *pool;
}

}  // namespace zendor::socket::testing
