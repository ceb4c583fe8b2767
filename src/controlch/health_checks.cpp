/*
 * Builds the health checker from two checks that hold the registry and read it on each run:
 * "device_profile" always succeeds and reports the bundle version as its detail, and
 * "custom_device_profiles" returns the custom profiles' load error.
 */
#include "controlch/health_checks.h"

#include "lib/kit/runtime/task.h"

namespace zendor::controlch {

namespace health = kit::health;
namespace runtime = kit::runtime;

health::Checker NewHealthChecker(std::shared_ptr<const Zendor> zendor) {
  health::Options options;
  options.checks = {
      health::CheckWithDetails(
          "device_profile",
          [zendor](runtime::Context) -> runtime::Task<health::CheckOutcome> {
            co_return health::CheckOutcome{zendor->DeviceProfileBundleVersion(), {}};
          }),
      health::Check("custom_device_profiles",
                    [zendor](runtime::Context) -> runtime::Task<kit::errors::Error> {
                      co_return zendor->CustomDeviceProfileStatus();
                    }),
  };
  return health::Checks(std::move(options));
}

}  // namespace zendor::controlch
