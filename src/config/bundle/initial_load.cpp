/*
 * Polls or awaits the two start-up signals; the wait takes the check first, then the load.
 */
#include "config/bundle/initial_load.h"

#include "lib/kit/runtime/task.h"

namespace zendor::config {

bool InitialLoad::PollForInitialLoadStatus() const {
  return ProfileCheckFinished.Fired() && DeviceProfileBundleLoadFinishedOrUnneeded.Fired();
}

kit::runtime::Task<void> InitialLoad::WaitForInitialLoad(kit::runtime::Context ctx) const {
  // The handles, not this, live on across the waits.
  const kit::runtime::Signal load = DeviceProfileBundleLoadFinishedOrUnneeded;
  auto checked = ProfileCheckFinished.Wait(ctx);
  const bool fired = co_await std::move(checked);
  // False means ctx ended before the check closed, so the load is not awaited.
  if (!fired) co_return;
  auto loaded = load.Wait(ctx);
  co_await std::move(loaded);
}

}  // namespace zendor::config
