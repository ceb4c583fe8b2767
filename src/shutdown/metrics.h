#pragma once

#include "kit/metrics/handles.h"
#include "kit/metrics/metric_set.h"

namespace zendor::shutdown {

// The shutdown manager's metric set; its names carry no namespace.
struct Metrics {
  kit::metrics::Counter PendingShutdownCount;
  kit::metrics::Gauge PendingTasks;

  static const kit::metrics::SetDeclaration<Metrics>& Declaration();
};

}  // namespace zendor::shutdown
