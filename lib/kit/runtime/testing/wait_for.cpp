#include "lib/kit/runtime/testing/wait_for.h"

#include <thread>

#include <fmt/chrono.h>
#include <fmt/format.h>

namespace zendor::kit::runtime {

WaitTimeout::WaitTimeout(std::string_view what, std::chrono::nanoseconds waited)
    : std::runtime_error(fmt::format(
          "timed out after {} waiting for {}",
          std::chrono::duration_cast<std::chrono::duration<double>>(waited), what)) {}

void WaitFor(std::string_view what, const std::function<bool()>& cond,
             std::chrono::nanoseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // Polls with a short back-off: conditions here are cheap reads of state
  // that another thread changes.
  auto pause = std::chrono::microseconds(100);
  while (!cond()) {
    if (std::chrono::steady_clock::now() >= deadline) throw WaitTimeout(what, timeout);
    std::this_thread::sleep_for(pause);
    pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(10));
  }
}

}  // namespace zendor::kit::runtime
