#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>

#include "lib/kit/runtime/clock.h"
#include "lib/kit/runtime/context.h"
#include "lib/kit/runtime/task_fwd.h"
#include "system/stats.h"

namespace zendor::system {

// Keeps the latest host statistics, refreshed once per interval. One task
// runs Start and is the only writer; readers take the current sample
// without locks and always see a whole one.
class Monitor {
 public:
  // Takes a first sample; when that fails, reports it ("initializing system
  // monitor") and starts from an all-zero sample. proc_root and clock must
  // outlive the monitor.
  Monitor(std::chrono::nanoseconds interval, std::filesystem::path proc_root,
          const kit::runtime::Clock& clock);
  Monitor(const Monitor&) = delete;
  Monitor& operator=(const Monitor&) = delete;

  // Refreshes one interval after the start and then once per interval, until
  // ctx ends.
  kit::runtime::Task<void> Start(kit::runtime::Context ctx);

  // Takes a sample and publishes it; on failure logs a warning and keeps the
  // previous one.
  void Update();

  std::shared_ptr<const Stats> Statistics() const { return stats_.load(); }

 private:
  std::chrono::nanoseconds interval_;
  std::filesystem::path proc_root_;
  const kit::runtime::Clock* clock_;
  std::atomic<std::shared_ptr<const Stats>> stats_;
};

}  // namespace zendor::system
