#pragma once

#include <memory>
#include <string>

#include "config/reload_request.h"
#include "lib/kit/errors/error.h"
#include "lib/kit/runtime/task_fwd.h"

namespace zendor::kit::metrics {
class Manager;
}  // namespace zendor::kit::metrics

namespace zendor::controlch {

using config::ReloadRequest;

// What the control channel needs of the device registry. Thread-safe: the
// channel's calls run concurrently.
class Zendor {
 public:
  virtual ~Zendor() = default;

  // The version of the device-profile bundle in use.
  virtual std::string DeviceProfileBundleVersion() const = 0;
  // The error of loading the custom profile directories at start-up, if any.
  virtual kit::errors::Error CustomDeviceProfileStatus() const = 0;
  // The process's metrics manager.
  virtual std::shared_ptr<kit::metrics::Manager> MetricsManager() const = 0;
  // Brings the running devices in line with the bundle directory.
  virtual kit::runtime::Task<kit::errors::Error> DeviceReloader(ReloadRequest request) = 0;
  // Asks for the orderly stop; asking again changes nothing.
  virtual void Shutdown() = 0;
};

}  // namespace zendor::controlch
