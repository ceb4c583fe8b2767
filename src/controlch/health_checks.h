#pragma once

#include <memory>

#include "controlch/zendor.h"
#include "kit/health/checker.h"

namespace zendor::controlch {

// The collector's checks: "device_profile" (never fails; its detail is the
// bundle version) and "custom_device_profiles" (fails with the custom
// profiles' load error). Both read the registry at each run.
kit::health::Checker NewHealthChecker(std::shared_ptr<const Zendor> zendor);

}  // namespace zendor::controlch
