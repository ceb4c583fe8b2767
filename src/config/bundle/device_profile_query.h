#pragma once

#include <functional>

#include "config/bundle/bundle_backend.h"
#include "config/bundle/query_backoff.h"
#include "config/device_profile/device_profile_client.h"
#include "lib/kit/errors/error.h"
#include "lib/kit/runtime/context.h"
#include "lib/kit/runtime/task_fwd.h"

namespace zendor::config {

// One question to the backend: which bundle the agent should run. Each call
// is bounded by 60 s on the backend's clock and ends with ctx; failures read
// "could not obtain device profile bundle version from tarvix api: <cause>".
kit::runtime::Task<kit::errors::Result<DeviceProfileConfig>> QueryDeviceProfile(
    kit::runtime::Context ctx, BundleBackend backend);

// QueryDeviceProfile, tried again after a QueryBackoff wait at most
// backend.Retries more times (no limit on the count for 0). Gives the first
// success or the last attempt's error. The end of ctx ends the attempts at
// once, also during a wait.
kit::runtime::Task<kit::errors::Result<DeviceProfileConfig>> GetDeviceProfile(
    kit::runtime::Context ctx, BundleBackend backend);

// The retries of GetDeviceProfile around any attempt, with waits on clock
// (which must outlive the task).
using QueryAttempt = std::function<kit::runtime::Task<kit::errors::Result<DeviceProfileConfig>>(
    kit::runtime::Context)>;
kit::runtime::Task<kit::errors::Result<DeviceProfileConfig>> RetryQuery(
    kit::runtime::Context ctx, const kit::runtime::Clock& clock, int retries, QueryBackoff backoff,
    QueryAttempt attempt);

}  // namespace zendor::config
