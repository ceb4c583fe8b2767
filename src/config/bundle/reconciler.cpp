/*
 * Runs the periodic reconciliation. Run returns at once when updates are off. Otherwise it waits
 * for both initial-load signals, then on each tick of a ticker on the backend's clock it queries
 * the device profile. It requests the process's shutdown when the answered version differs from
 * the running one. Failures and answers are counted in the metric set that NewReconciler registers
 * before the reconciler is handed out.
 */
#include "config/bundle/reconciler.h"

#include "config/bundle/device_profile_query.h"
#include "kit/metrics/manager.h"
#include "lib/kit/runtime/task.h"
#include "logger/process.h"
#include "shutdown/manager.h"
#include "ticker/ticker.h"

namespace zendor::config {

namespace runtime = kit::runtime;

Reconciler::Reconciler(BundleBackend backend, bool update, std::string running, InitialLoad load,
                       std::shared_ptr<shutdown::Manager> shutdown)
    : backend_(std::move(backend)),
      update_(update),
      running_(std::move(running)),
      load_(std::move(load)),
      shutdown_(std::move(shutdown)) {}

runtime::Task<void> Reconciler::Run(runtime::Context ctx) {
  // Keeps the reconciler alive for the life of the coroutine, which may outlast the caller's
  // pointer.
  const auto self = shared_from_this();
  if (!update_) {
    logger::Info("device profile config reconciliation disabled");
    co_return;
  }
  logger::Info("device profile config reconciler waiting on initial setup to complete");
  auto loaded = load_.WaitForInitialLoad(ctx);
  co_await std::move(loaded);
  logger::Info("device profile config reconciler able to proceed");

  ticker::Ticker ticks = ticker::New(ticker::Interval(interval_), *backend_.Clock);
  auto start = ticks.Start(ctx);
  co_await std::move(start);
  while (true) {
    auto tick = ticks.C().Receive(ctx);
    const auto ticked = co_await std::move(tick);
    // A false receive means ctx ended; the loop ends and the ticker is stopped.
    if (!ticked) break;
    auto reconcile = Reconcile(ctx);
    co_await std::move(reconcile);
  }
  ticks.Stop();
}

runtime::Task<void> Reconciler::Reconcile(runtime::Context ctx) {
  auto query = GetDeviceProfile(ctx, backend_);
  auto answer = co_await std::move(query);
  if (!answer) {
    // A failed query only counts and warns; the next tick tries again.
    m_.ReconcileError.Inc();
    logger::Warn("could not read agent device profile state", "error", answer.error().Message());
    co_return;
  }
  m_.ReconcileSuccess.Inc();
  if (answer->Version == running_) {
    logger::Debug("device profile version is the same, no need to restart", "version",
                  answer->Version);
    co_return;
  }
  logger::Info("restarting zendor to apply device profile changes");
  shutdown_->Shutdown();
}

std::shared_ptr<Reconciler> NewReconciler(BundleBackend backend, bool update, std::string running,
                                          InitialLoad load,
                                          std::shared_ptr<shutdown::Manager> shutdown,
                                          const kit::metrics::Manager& metrics) {
  // The constructor is private, so make_shared cannot reach it; the pointer is built with new.
  std::shared_ptr<Reconciler> reconciler(new Reconciler(
      std::move(backend), update, std::move(running), std::move(load), std::move(shutdown)));
  metrics.MustRegisterStruct(reconciler->m_);
  return reconciler;
}

}  // namespace zendor::config
