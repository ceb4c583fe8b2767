/*
 * Holds the latest host sample behind an atomic shared pointer. The constructor seeds it, and
 * Start's loop sleeps one interval and then calls Update. Each publish swaps in a whole new
 * immutable Stats.
 */
#include "system/monitor.h"

#include "lib/kit/runtime/task.h"
#include "logger/process.h"

namespace zendor::system {

Monitor::Monitor(std::chrono::nanoseconds interval, std::filesystem::path proc_root,
                 const kit::runtime::Clock& clock)
    : interval_(interval), proc_root_(std::move(proc_root)), clock_(&clock) {
  auto first = system::Statistics(proc_root_);
  if (!first) {
    logger::CaptureError("initializing system monitor", first.error());
    // A default Stats is all zero, and storing it here means Statistics never hands out a null
    // pointer.
    stats_.store(std::make_shared<const Stats>());
    return;
  }
  stats_.store(std::make_shared<const Stats>(*first));
}

kit::runtime::Task<void> Monitor::Start(kit::runtime::Context ctx) {
  for (;;) {
    auto err = co_await clock_->Sleep(ctx, interval_);
    if (err) co_return;
    Update();
  }
}

void Monitor::Update() {
  auto sample = system::Statistics(proc_root_);
  if (!sample) {
    logger::Warn("failed to get system statistics", "error", sample.error());
    return;
  }
  stats_.store(std::make_shared<const Stats>(*sample));
}

}  // namespace zendor::system
