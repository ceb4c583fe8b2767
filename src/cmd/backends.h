#pragma once

#include <memory>

#include "cmd/args.h"
#include "zendor/origin.h"

namespace zendor::cmd {

// What the devices of the run are answered from: the recordings of the
// --simulated-datadirs when they hold any device, else the network; devices
// created by a control request always by the network. A load failure is
// fatal.
zendor::DeviceBackends NewBackends(const Args& args);

}  // namespace zendor::cmd
