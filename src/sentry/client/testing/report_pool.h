#pragma once

#include "lib/kit/runtime/blocking_pool.h"

namespace zendor::sentry::client {

// The error reports' thread in tests, as the program has it; never destroyed,
// as a post may outlive its test.
inline kit::runtime::BlockingPool& TestReportPool() {
  static auto* const pool = new kit::runtime::BlockingPool("error report", 1);
  return *pool;
}

}  // namespace zendor::sentry::client
