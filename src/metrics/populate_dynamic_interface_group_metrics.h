#pragma once

#include <memory>

#include "lib/kit/errors/error.h"
#include "kit/metrics/handles.h"
#include "kit/metrics/metric_set.h"

namespace zendor::kit::metrics {
class Manager;
}

namespace zendor::metrics {

// The interface-group repopulation requests of the process.
struct PopulateDynamicInterfaceGroupMetrics {
  kit::metrics::Counter PopulateInterfaceGroupRawRequests;
  kit::metrics::Histogram PopulateInterfaceGroupDurationMs;  // whole microseconds
  kit::metrics::Counter PopulateInterfaceGroupRequestsSucceeded;
  kit::metrics::Counter PopulateInterfaceGroupRequestsFailed;

  static const kit::metrics::SetDeclaration<PopulateDynamicInterfaceGroupMetrics>& Declaration();
};

// Registers the set in the plain form.
kit::errors::Result<std::shared_ptr<PopulateDynamicInterfaceGroupMetrics>>
NewPopulateDynamicInterfaceGroupMetrics(const kit::metrics::Manager& manager);

}  // namespace zendor::metrics
