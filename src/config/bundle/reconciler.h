#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "config/bundle/bundle_backend.h"
#include "config/bundle/initial_load.h"
#include "config/bundle/reconciler_metrics.h"
#include "lib/kit/runtime/context.h"
#include "lib/kit/runtime/task_fwd.h"

namespace zendor::kit::metrics {
class Manager;
}

namespace zendor::shutdown {
class Manager;
}

namespace zendor::config {

// While updates are enabled, asks the backend every interval which bundle
// to run and requests the process's stop when it names another version than
// the one running.
class Reconciler : public std::enable_shared_from_this<Reconciler> {
 public:
  Reconciler(const Reconciler&) = delete;
  Reconciler& operator=(const Reconciler&) = delete;

  // The task "config-reconciler". Returns at once when updates are off;
  // otherwise waits for the start-up's initial load, then reconciles on
  // every tick until ctx ends.
  kit::runtime::Task<void> Run(kit::runtime::Context ctx);

 private:
  friend std::shared_ptr<Reconciler> NewReconciler(BundleBackend, bool, std::string,
                                                   InitialLoad,
                                                   std::shared_ptr<shutdown::Manager>,
                                                   const kit::metrics::Manager&);
  Reconciler(BundleBackend backend, bool update, std::string running, InitialLoad load,
             std::shared_ptr<shutdown::Manager> shutdown);

  kit::runtime::Task<void> Reconcile(kit::runtime::Context ctx);

  const BundleBackend backend_;
  const bool update_;
  const std::string running_;
  const InitialLoad load_;
  const std::shared_ptr<shutdown::Manager> shutdown_;
  const std::chrono::nanoseconds interval_ = std::chrono::seconds(60);
  ReconcilerMetrics m_;
};

// A reconciler of a 60-second interval on the backend's clock, which must
// outlive it, asking the backend while update is on whether running is
// still the version to run. It waits on load, the signals handed to the
// start-up's bundle resolution. Its metric set is registered with metrics (a
// failure is a failed assertion).
std::shared_ptr<Reconciler> NewReconciler(BundleBackend backend, bool update, std::string running,
                                          InitialLoad load,
                                          std::shared_ptr<shutdown::Manager> shutdown,
                                          const kit::metrics::Manager& metrics);

}  // namespace zendor::config
