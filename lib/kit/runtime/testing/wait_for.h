#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "lib/kit/runtime/io.h"
#include "lib/kit/runtime/task.h"

namespace zendor::kit::runtime {

// How long a test waits for something that should happen promptly. Generous:
// reaching it means a fault, not a slow machine.
inline constexpr std::chrono::seconds kTestWait{30};

// Thrown by the waits below when their deadline passes; a test that lets it
// escape fails with its message instead of hanging until the run's time-out.
class WaitTimeout : public std::runtime_error {
 public:
  WaitTimeout(std::string_view what, std::chrono::nanoseconds waited);
};

// Returns once cond holds; throws WaitTimeout naming what after timeout.
void WaitFor(std::string_view what, const std::function<bool()>& cond,
             std::chrono::nanoseconds timeout = kTestWait);

// f's value once it is ready; throws WaitTimeout naming what after timeout.
template <class T>
T Ready(std::future<T>& f, std::string_view what = "a task to finish",
        std::chrono::nanoseconds timeout = kTestWait) {
  if (f.wait_for(timeout) != std::future_status::ready) throw WaitTimeout(what, timeout);
  return f.get();
}

template <class T>
T Ready(std::future<T>&& f, std::string_view what = "a task to finish",
        std::chrono::nanoseconds timeout = kTestWait) {
  return Ready(f, what, timeout);
}

// Runs task on the process runtime and gives its result, within timeout.
template <class T>
T Await(Task<T> task, std::string_view what = "a task to finish",
        std::chrono::nanoseconds timeout = kTestWait) {
  return Ready(SpawnFuture(std::move(task)), what, timeout);
}

// Whether f is still waiting after a short grace period: evidence that
// something has not happened (yet), never a wait for something to happen.
template <class T>
bool Pending(std::future<T>& f) {
  return f.wait_for(std::chrono::milliseconds(10)) == std::future_status::timeout;
}

}  // namespace zendor::kit::runtime
