#pragma once

#include <string>

#include "config/bundle/bundle_watch.h"
#include "config/device_profile/device_profile_client.h"
#include "lib/kit/runtime/context.h"

namespace zendor::config {

// Starts the task that downloads target's bundle to path, first two
// kBackgroundInterval after the start on the backend's clock, then every
// interval, with target's URLs (the backend is not asked again); a success
// calls watch.Exit. The start and each failure count in
// DeviceProfileBundleFetchFailures. The load signal closes when the task
// ends, also with ctx.
void StartBackgroundDownloader(kit::runtime::Context ctx, BundleWatch watch, std::string path,
                               DeviceProfileConfig target);

}  // namespace zendor::config
