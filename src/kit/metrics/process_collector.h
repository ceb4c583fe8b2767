#pragma once

#include <memory>

#include "kit/metrics/collector.h"

namespace zendor::kit::metrics {

// The standard process figures of this process, read from /proc at every
// gathering: CPU seconds, resident and virtual memory and its limit, open
// file descriptors and their limit, start time, and the bytes the process's
// network namespace received and sent. A figure that cannot be read is left
// out without an error, so that a scrape never fails for it.
std::shared_ptr<Collector> NewProcessCollector();

}  // namespace zendor::kit::metrics
