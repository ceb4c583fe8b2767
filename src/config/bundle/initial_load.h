#pragma once

#include "lib/kit/runtime/context.h"
#include "lib/kit/runtime/signal.h"
#include "lib/kit/runtime/task_fwd.h"

namespace zendor::config {

// The two one-shot signals by which the start-up's bundle resolution, and the
// background task it may leave running, tell the reconciler that the start-up
// is over. A cheap copyable handle: copies are the same signals, so one made
// for the resolution can be handed to the reconciler.
struct InitialLoad {
  // Closed when the start-up version check is over.
  kit::runtime::Signal ProfileCheckFinished;
  // Closed when the bundle to run is known to be current (loaded, or no load
  // needed).
  kit::runtime::Signal DeviceProfileBundleLoadFinishedOrUnneeded;

  void ProfileCheckIsFinished() const { ProfileCheckFinished.Fire(); }
  void DeviceProfileBundleLoadIsFinishedOrUnneeded() const {
    DeviceProfileBundleLoadFinishedOrUnneeded.Fire();
  }
  // Whether both signals have closed; does not wait.
  bool PollForInitialLoadStatus() const;
  // Returns once both signals have closed, or when ctx ends first.
  kit::runtime::Task<void> WaitForInitialLoad(kit::runtime::Context ctx) const;
};

}  // namespace zendor::config
