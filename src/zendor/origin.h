#pragma once

#include <memory>

namespace zendor::device {
class Backends;
}

namespace zendor::zendor {

// Where a registered device came from. What answers it and whether it counts
// as added at run time follow from it; an update that rebuilds a device keeps
// it answered as before.
enum class DeviceOrigin {
  // The devices documents read at start-up.
  Configured,
  // A reload of the devices documents, or an update that rebuilds a device.
  Reloaded,
  // Discovery in an address range; such devices poll whatever the run mode.
  Discovered,
  // A control request: answered by the network even when recordings are in
  // use.
  Created,
};

// Answered by the network even when recordings are in use.
constexpr bool AnsweredLive(DeviceOrigin origin) { return origin == DeviceOrigin::Created; }

// Added after start-up.
constexpr bool AddedAtRuntime(DeviceOrigin origin) {
  return origin == DeviceOrigin::Reloaded || origin == DeviceOrigin::Created;
}

// The origin of a device rebuilt by an update of one of that origin.
constexpr DeviceOrigin Rebuilt(DeviceOrigin origin) {
  return origin == DeviceOrigin::Created ? DeviceOrigin::Created : DeviceOrigin::Reloaded;
}

// What devices are answered from, by origin.
struct DeviceBackends {
  // Configured, reloaded and discovered devices: the recordings when in use.
  std::shared_ptr<const device::Backends> configured;
  // Devices created by a control request.
  std::shared_ptr<const device::Backends> created;

  const std::shared_ptr<const device::Backends>& For(DeviceOrigin origin) const {
    return AnsweredLive(origin) ? created : configured;
  }
};

}  // namespace zendor::zendor
