#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "config/bundle/bundle_backend.h"
#include "config/bundle/initial_load.h"
#include "lib/kit/runtime/signal.h"
#include "metrics/device_profile_metrics.h"
#include "ticker/ticker.h"

namespace zendor::config {

// How often the background tasks of the start-up resolution try again.
inline constexpr std::chrono::seconds kBackgroundInterval{60};

// What a background task of the start-up resolution shares with start-up:
// the backend, the signals of the initial load, the failure counters and the
// exit function that asks for a restart.
struct BundleWatch {
  BundleBackend Backend;
  InitialLoad Load;
  std::shared_ptr<metrics::DeviceProfileMetrics> Metrics;
  std::function<void()> Exit;
};

// Stops a background task's ticks and closes its signal when the task ends,
// whichever way it ends.
struct CloseOnTaskEnd {
  ticker::Ticker& Ticks;
  const kit::runtime::Signal Signal;

  ~CloseOnTaskEnd() {
    Ticks.Stop();
    Signal.Fire();
  }
};

}  // namespace zendor::config
