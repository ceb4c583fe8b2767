/*
 * Counts the tasks that must finish before the process stops, and turns a stop request into one
 * call of the stop function. AddTask and Done change the counter under an exclusive lock and copy
 * it into the pending-tasks gauge. Shutdown fires a one-way signal. Run waits on that signal, then
 * reads the counter under a shared lock. While tasks are pending it counts the blocked check and
 * sleeps one interval; once the counter reads 0 it calls the stop function.
 */
#include "shutdown/manager.h"

#include "lib/kit/runtime/task.h"
#include "logger/process.h"

namespace zendor::shutdown {

Manager::Manager(std::function<void()> shutdown_fn, const kit::runtime::Clock& clock,
                 std::chrono::nanoseconds sleep_interval)
    : clock_(clock), shutdown_fn_(std::move(shutdown_fn)), sleep_interval_(sleep_interval) {}

void Manager::AddTask() {
  std::unique_lock lock(lock_);
  ++task_counter_;
  m_.PendingTasks.Set(static_cast<double>(task_counter_));
}

void Manager::Done() {
  std::unique_lock lock(lock_);
  if (task_counter_ > 0) --task_counter_;
  m_.PendingTasks.Set(static_cast<double>(task_counter_));
}

void Manager::Shutdown() {
  logger::Info("zendor shutdown requested");
  shutdown_requested_.Fire();
}

kit::runtime::Task<void> Manager::Run(kit::runtime::Context ctx) {
  // Holds its own reference so the manager outlives every suspension below, even if the caller
  // drops its pointer while Run is pending.
  const auto self = shared_from_this();
  auto requested = shutdown_requested_.Wait(ctx);
  const bool fired = co_await std::move(requested);
  if (!fired) co_return;
  while (true) {
    std::int64_t pending = 0;
    {
      std::shared_lock lock(lock_);
      pending = task_counter_;
    }
    if (pending == 0) break;
    m_.PendingShutdownCount.Inc();
    logger::Warn("shutdown requested but there are pending tasks", "pending_count", pending);
    // Sleeps on the background context, so ending Run's ctx neither shortens nor ends this loop.
    co_await clock_.Sleep(kit::runtime::Background(), sleep_interval_);
  }
  shutdown_fn_();
}

std::shared_ptr<Manager> NewShutdownManager(std::function<void()> shutdown_fn,
                                            const kit::metrics::Manager& metrics,
                                            const kit::runtime::Clock& clock,
                                            std::chrono::nanoseconds sleep_interval) {
  std::shared_ptr<Manager> manager(new Manager(std::move(shutdown_fn), clock, sleep_interval));
  metrics.MustRegisterStruct(manager->m_);
  return manager;
}

}  // namespace zendor::shutdown
