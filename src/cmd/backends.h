#pragma once

#include <memory>

#include "cmd/args.h"
#include "device/backends.h"

namespace zendor::cmd {

// What the devices of the run are answered from: the recordings of the
// --simulated-datadirs when they hold any device, else the network. A load
// failure is fatal.
std::shared_ptr<const device::Backends> NewBackends(const Args& args);

}  // namespace zendor::cmd
