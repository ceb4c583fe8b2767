#pragma once

#include <memory>

#include "socket/profiles.h"

namespace zendor::cmd {

// The process's profiles from gperftools' CPU profiler, which takes one
// profile at a time for the whole process, and the allocator's own report of
// its heap (tcmalloc's statistics, or glibc's malloc_info XML).
std::shared_ptr<socket::ProcessProfiles> NewProcessProfiles();

}  // namespace zendor::cmd
