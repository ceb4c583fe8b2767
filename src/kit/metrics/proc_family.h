#pragma once

#include <string>

#include <prometheus/metric_family.h>

#include "kit/metrics/collector.h"

namespace zendor::kit::metrics {

// A family of one series without labels, for the collectors that read their
// figures at gathering time.
struct ConstMetric {
  const char* name;
  const char* help;
  prometheus::MetricType type;  // Counter or Gauge

  Desc Describe() const { return Desc{name, help, {}, {}}; }

  prometheus::MetricFamily With(double value) const {
    prometheus::ClientMetric metric;
    if (type == prometheus::MetricType::Counter) {
      metric.counter.value = value;
    } else {
      metric.gauge.value = value;
    }
    return prometheus::MetricFamily{name, help, type, {metric}};
  }
};

}  // namespace zendor::kit::metrics
