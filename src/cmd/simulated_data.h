#pragma once

#include "cmd/args.h"
#include "common/simulated_data.h"

namespace zendor::cmd {

// The recorded data of the --simulated-datadirs, by device name; empty
// without them. A load failure is fatal.
common::SimulatedData LoadSimulatedData(const Args& args);

}  // namespace zendor::cmd
