#pragma once

#include <string>

#include "config/bundle/bundle_watch.h"
#include "lib/kit/runtime/context.h"

namespace zendor::config {

// Starts the task that asks the backend, every kBackgroundInterval on the
// backend's clock, until it answers: when it names local_version the load
// signal closes, otherwise watch.Exit is called. Each failed check (and the
// start) counts in DeviceProfileVersionCheckFailures. The profile-check
// signal closes when the task ends, also with ctx.
void StartVersionChecker(kit::runtime::Context ctx, BundleWatch watch, std::string local_version);

}  // namespace zendor::config
