#pragma once

#include "lib/kit/runtime/blocking_pool.h"

namespace zendor::kit::netlookup {

// The threads of the process's name lookups: a resolver that hangs holds no
// other kind of call.
runtime::BlockingPool& LookupPool();

}  // namespace zendor::kit::netlookup
