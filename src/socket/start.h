#pragma once

#include <memory>
#include <string>

#include "lib/kit/runtime/blocking_pool.h"
#include "lib/kit/runtime/context.h"
#include "lib/kit/runtime/task_fwd.h"
#include "lib/kit/runtime/wait_group.h"
#include "socket/profiles.h"
#include "socket/zendor.h"

namespace zendor::socket {

// Runs the local HTTP API on address until ctx ends, then logs "shutting
// down socket server", stops the server, waits for its requests to end and
// marks wait_group done (the caller added 1 for it). A server that cannot
// start is reported as "socket server error" and the process goes on without.
// lookups and local_work are the server's (see Server).
kit::runtime::Task<void> Start(kit::runtime::Context ctx, kit::runtime::WaitGroup& wait_group,
                               std::string address, std::shared_ptr<Zendor> zendor,
                               std::shared_ptr<ProcessProfiles> profiles,
                               kit::runtime::BlockingPool& lookups,
                               kit::runtime::BlockingPool& local_work);

}  // namespace zendor::socket
