#pragma once

#include <memory>

#include "lib/kit/runtime/context.h"

namespace zendor::kit::metrics {
class Manager;
}
namespace zendor::zendor {
class Zendor;
}

namespace zendor::cmd {

// Serves the host agent's control channel over the registry until ctx ends;
// returns at once. Bundle reloads run under ctx, whatever their caller does.
void StartControlChannel(kit::runtime::Context ctx, std::shared_ptr<zendor::Zendor> registry,
                         std::shared_ptr<kit::metrics::Manager> metrics);

}  // namespace zendor::cmd
