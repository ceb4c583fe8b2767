#include "config/bundle/reconciler.h"

#include "config/bundle/device_profile_query.h"
#include "config/main/main_config.h"
#include "kit/metrics/manager.h"
#include "lib/kit/runtime/task.h"
#include "logger/process.h"
#include "shutdown/manager.h"
#include "ticker/ticker.h"

namespace zendor::config {

namespace runtime = kit::runtime;

Reconciler::Reconciler(const Config& cfg, InitialLoad load,
                       std::shared_ptr<shutdown::Manager> shutdown, const runtime::Clock& clock)
    : cfg_(cfg), load_(std::move(load)), shutdown_(std::move(shutdown)), clock_(clock) {}

runtime::Task<void> Reconciler::Run(runtime::Context ctx) {
  const auto self = shared_from_this();
  if (!cfg_.Config.Update) {
    logger::Info("device profile config reconciliation disabled");
    co_return;
  }
  logger::Info("device profile config reconciler waiting on initial setup to complete");
  auto loaded = load_.WaitForInitialLoad(ctx);
  co_await std::move(loaded);
  logger::Info("device profile config reconciler able to proceed");

  ticker::Ticker ticks = ticker::New(ticker::Interval(interval_), clock_);
  auto start = ticks.Start(ctx);
  co_await std::move(start);
  while (true) {
    auto tick = ticks.C().Receive(ctx);
    const auto ticked = co_await std::move(tick);
    if (!ticked) break;
    auto reconcile = Reconcile(ctx);
    co_await std::move(reconcile);
  }
  ticks.Stop();
}

runtime::Task<void> Reconciler::Reconcile(runtime::Context ctx) {
  auto query = GetDeviceProfile(ctx, BackendOf(cfg_, clock_));
  auto answer = co_await std::move(query);
  if (!answer) {
    m_.ReconcileError.Inc();
    logger::Warn("could not read agent device profile state", "error", answer.error().Message());
    co_return;
  }
  m_.ReconcileSuccess.Inc();
  if (answer->Version == cfg_.Config.Version) {
    logger::Debug("device profile version is the same, no need to restart", "version",
                  answer->Version);
    co_return;
  }
  logger::Info("restarting zendor to apply device profile changes");
  shutdown_->Shutdown();
}

std::shared_ptr<Reconciler> NewReconciler(const Config& cfg, InitialLoad load,
                                          std::shared_ptr<shutdown::Manager> shutdown,
                                          const runtime::Clock& clock,
                                          const kit::metrics::Manager& metrics) {
  std::shared_ptr<Reconciler> reconciler(
      new Reconciler(cfg, std::move(load), std::move(shutdown), clock));
  metrics.MustRegisterStruct(reconciler->m_);
  return reconciler;
}

}  // namespace zendor::config
