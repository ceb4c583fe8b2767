#pragma once

#include "kit/metrics/handles.h"
#include "kit/metrics/metric_set.h"

namespace zendor::config {

// The reconciler's counts of backend answers and failures.
struct ReconcilerMetrics {
  kit::metrics::Counter ReconcileError;
  kit::metrics::Counter ReconcileSuccess;

  static const kit::metrics::SetDeclaration<ReconcilerMetrics>& Declaration();
};

}  // namespace zendor::config
