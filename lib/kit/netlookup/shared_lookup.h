#pragma once

#include <sys/socket.h>

#include <string>
#include <vector>

#include "lib/kit/errors/error.h"
#include "lib/kit/netlookup/lookup.h"
#include "lib/kit/runtime/blocking_pool.h"
#include "lib/kit/runtime/context.h"
#include "lib/kit/runtime/task_fwd.h"

namespace zendor::kit::netlookup {

// The addresses of host (LookupHost without a port, with AI_ADDRCONFIG: of
// the families the host has an address of beside loopback) looked up on
// pool, one lookup per host and family at a time: a caller that comes
// while one is under way waits for its answer. Gives "lookup <host>: <ctx's error>" once ctx
// ends first (the caller's deadline); the lookup goes on for the others, as
// getaddrinfo cannot be stopped. A numeric host is answered at once.
runtime::Task<errors::Result<std::vector<Address>>> SharedLookup(runtime::BlockingPool& pool,
                                                                 runtime::Context ctx,
                                                                 std::string host,
                                                                 int family = AF_UNSPEC);

}  // namespace zendor::kit::netlookup
