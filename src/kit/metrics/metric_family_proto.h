#pragma once

#include <prometheus/metric_family.h>

#include "io/prometheus/client/metrics.pb.h"

namespace zendor::kit::metrics {

// The family as the published Prometheus client data model carries it. A
// histogram's +Inf bucket is left out: its count is the sample count.
io::prometheus::client::MetricFamily ToProto(const prometheus::MetricFamily& family);

}  // namespace zendor::kit::metrics
