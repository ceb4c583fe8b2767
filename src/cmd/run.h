#pragma once

#include <string>
#include <vector>

#include "lib/kit/errors/error.h"
#include "lib/kit/runtime/context.h"
#include "lib/kit/runtime/wait_group.h"

namespace zendor::cmd {

// The whole start-up, then waits until the process context ends (SIGINT,
// SIGTERM or the shutdown manager) and stops in order. Returns that context's
// error, always a cancellation. args holds the program name first.
kit::errors::Error Run(kit::runtime::Context root, kit::runtime::CancelFunc cancel_root,
                       kit::runtime::WaitGroup& wait_group, const std::vector<std::string>& args);

}  // namespace zendor::cmd
