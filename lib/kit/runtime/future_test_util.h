#pragma once

#include <chrono>
#include <future>

#include <gtest/gtest.h>

namespace zendor::kit::runtime {

// Whether a spawned task is still waiting, after a short grace period.
template <class T>
bool Pending(std::future<T>& f) {
  return f.wait_for(std::chrono::milliseconds(10)) == std::future_status::timeout;
}

// The task's result; a task that hangs fails the test instead of the run.
template <class T>
T Ready(std::future<T>& f) {
  EXPECT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  return f.get();
}

}  // namespace zendor::kit::runtime
