#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/kit/errors/error.h"
#include "kit/metrics/collector.h"
#include "kit/metrics/labels.h"
#include "kit/metrics/metric_vec.h"
#include "kit/metrics/registry.h"

namespace zendor::kit::metrics {

// The options of one metric.
struct MetricOpts {
  std::string namespace_name;  // empty: none
  std::string name;
  std::string help;
  std::vector<double> buckets;  // histograms: their upper bounds
};

// "namespace_name", or the name alone without a namespace.
std::string FullName(std::string_view namespace_name, std::string_view name);

// A view of a registry that puts a prefix in front of every name it
// registers and adds constant labels to every series.
class Registerer {
 public:
  Registerer(std::shared_ptr<Registry> registry, std::string prefix, Labels const_labels);

  // Registers the collector with the prefix and constant labels applied.
  errors::Error Register(std::shared_ptr<Collector> collector) const;

  // The family of opts with the given variable labels: a new one, or the one
  // registered before under the same name and constant labels.
  template <class M>
  errors::Result<std::shared_ptr<MetricVec<M>>> RegisterOrGetVec(
      const MetricOpts& opts, std::vector<std::string> variable_labels) const;

 private:
  std::shared_ptr<Registry> registry_;
  std::string prefix_;
  Labels const_labels_;
};

}  // namespace zendor::kit::metrics
