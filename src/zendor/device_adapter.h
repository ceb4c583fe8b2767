#pragma once

#include <memory>

#include "zendor/running_device.h"

namespace zendor::device {
class Device;
}

namespace zendor::zendor {

// The registry's view of a device built by the device factory.
std::shared_ptr<RunningDevice> Running(std::shared_ptr<device::Device> device);

}  // namespace zendor::zendor
