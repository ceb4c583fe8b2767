#pragma once

#include <memory>

#include "kit/metrics/collector.h"

namespace zendor::kit::metrics {

// The figures of the C++ runtime of this process at every gathering: its OS
// threads and the memory of the allocator's heap. A figure that cannot be read
// is left out without an error.
std::shared_ptr<Collector> NewRuntimeCollector();

}  // namespace zendor::kit::metrics
