#pragma once

#include <memory>

#include "controlch/zendor.h"
#include "lib/kit/runtime/blocking_pool.h"
#include "lib/kit/runtime/context.h"
#include "socket/pvx_zendor.h"

namespace zendor::controlch {

// Builds the control channel over zendor, with the remote operations over
// remote (the same registry), and serves it on the host agent's socket
// (TARVIX_SERVER_SOCKET_PATH) in a task of its own until ctx ends; returns at
// once. A server that cannot start or stops for another reason is captured as
// "control-channel server stopped"; the collector runs on. Discoveries
// report their status on status_calls' threads; names are looked up on
// lookups' and local work (profiles, files, the server's stop) runs on
// local_work's. The pools must outlive the server.
void Start(kit::runtime::Context ctx, std::shared_ptr<Zendor> zendor,
           std::shared_ptr<socket::PVXZendor> remote, kit::runtime::BlockingPool& status_calls,
           kit::runtime::BlockingPool& lookups, kit::runtime::BlockingPool& local_work);

}  // namespace zendor::controlch
