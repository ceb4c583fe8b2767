#pragma once

#include <memory>

#include "controlch/zendor.h"
#include "lib/kit/runtime/context.h"

namespace zendor::controlch {

// Builds the control channel over zendor and serves it on the host agent's
// socket (TARVIX_SERVER_SOCKET_PATH) in a task of its own until ctx ends;
// returns at once. A server that cannot start or stops for another reason
// is captured as "control-channel server stopped"; the collector runs on.
void Start(kit::runtime::Context ctx, std::shared_ptr<Zendor> zendor);

}  // namespace zendor::controlch
