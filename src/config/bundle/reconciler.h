#pragma once

#include <chrono>
#include <memory>

#include "config/bundle/initial_load.h"
#include "config/bundle/reconciler_metrics.h"
#include "lib/kit/runtime/context.h"
#include "lib/kit/runtime/task_fwd.h"

namespace zendor::kit::metrics {
class Manager;
}

namespace zendor::kit::runtime {
class Clock;
}

namespace zendor::shutdown {
class Manager;
}

namespace zendor::config {

struct Config;

// While updates are enabled, asks the backend every interval which bundle
// to run and requests the process's stop when it names another version than
// the one running (the configuration's bundle Version).
class Reconciler : public std::enable_shared_from_this<Reconciler> {
 public:
  Reconciler(const Reconciler&) = delete;
  Reconciler& operator=(const Reconciler&) = delete;

  // The task "config-reconciler". Returns at once when updates are off;
  // otherwise waits for the start-up's initial load, then reconciles on
  // every tick until ctx ends.
  kit::runtime::Task<void> Run(kit::runtime::Context ctx);

 private:
  friend std::shared_ptr<Reconciler> NewReconciler(const Config&, InitialLoad,
                                                   std::shared_ptr<shutdown::Manager>,
                                                   const kit::runtime::Clock&,
                                                   const kit::metrics::Manager&);
  Reconciler(const Config& cfg, InitialLoad load, std::shared_ptr<shutdown::Manager> shutdown,
             const kit::runtime::Clock& clock);

  kit::runtime::Task<void> Reconcile(kit::runtime::Context ctx);

  const Config& cfg_;
  const InitialLoad load_;
  const std::shared_ptr<shutdown::Manager> shutdown_;
  const std::chrono::nanoseconds interval_ = std::chrono::seconds(60);
  const kit::runtime::Clock& clock_;
  ReconcilerMetrics m_;
};

// A reconciler of a 60-second interval on clock, which waits on load, the
// signals handed to the start-up's bundle resolution; cfg and clock must
// outlive it. Its metric set is registered with metrics (a failure is a
// failed assertion).
std::shared_ptr<Reconciler> NewReconciler(const Config& cfg, InitialLoad load,
                                          std::shared_ptr<shutdown::Manager> shutdown,
                                          const kit::runtime::Clock& clock,
                                          const kit::metrics::Manager& metrics);

}  // namespace zendor::config
