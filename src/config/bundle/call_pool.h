#pragma once

#include "lib/kit/runtime/blocking_pool.h"

namespace zendor::config {

// The threads of the bundle query and download: a backend that hangs holds
// neither writes nor lookups.
kit::runtime::BlockingPool& BundleCallPool();

}  // namespace zendor::config
