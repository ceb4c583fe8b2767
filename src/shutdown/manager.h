#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "kit/metrics/manager.h"
#include "lib/kit/runtime/clock.h"
#include "lib/kit/runtime/context.h"
#include "lib/kit/runtime/signal.h"
#include "lib/kit/runtime/task_fwd.h"
#include "shutdown/metrics.h"

namespace zendor::shutdown {

// The one place that turns a request to stop into the process's stop: Run
// waits for the first Shutdown and, once no registered task is pending, calls
// the stop function. Safe for concurrent use.
class Manager : public std::enable_shared_from_this<Manager> {
 public:
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // Registers a task that a stop waits for.
  void AddTask();
  // Ends one registered task; never takes the count below 0.
  void Done();

  // Logs the request; the first one is acted on by Run, later ones change
  // nothing else. Cannot be withdrawn.
  void Shutdown();

  // Waits for the first request or the end of ctx. On ctx's end returns
  // without stopping. On a request re-checks the pending tasks every re-check
  // interval until none is left (the wait is not cut short by ctx), then calls
  // the stop function once.
  kit::runtime::Task<void> Run(kit::runtime::Context ctx);

 private:
  friend std::shared_ptr<Manager> NewShutdownManager(std::function<void()>,
                                                     const kit::metrics::Manager&,
                                                     const kit::runtime::Clock&,
                                                     std::chrono::nanoseconds);
  Manager(std::function<void()> shutdown_fn, const kit::runtime::Clock& clock,
          std::chrono::nanoseconds sleep_interval);

  Metrics m_;
  const kit::runtime::Clock& clock_;
  const std::function<void()> shutdown_fn_;
  const kit::runtime::Signal shutdown_requested_;
  const std::chrono::nanoseconds sleep_interval_;
  std::shared_mutex lock_;
  std::int64_t task_counter_ = 0;
};

// A manager whose metric set is registered with metrics (a failure is a
// failed assertion). clock must outlive the manager.
std::shared_ptr<Manager> NewShutdownManager(std::function<void()> shutdown_fn,
                                            const kit::metrics::Manager& metrics,
                                            const kit::runtime::Clock& clock,
                                            std::chrono::nanoseconds sleep_interval);

}  // namespace zendor::shutdown
