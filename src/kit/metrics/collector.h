#pragma once

#include <string>
#include <vector>

#include <prometheus/metric_family.h>

#include "lib/kit/errors/error.h"
#include "kit/metrics/labels.h"

namespace zendor::kit::metrics {

// One metric name as a collector exports it.
struct Desc {
  std::string name;  // the full name
  std::string help;
  Labels const_labels;
  std::vector<std::string> variable_labels;
};

// "Desc{fqName: ..., help: ..., constLabels: {...}, variableLabels: [...]}".
std::string DescText(const Desc& desc);

// A name, the constant labels or the variable labels that the exposition
// format cannot carry.
errors::Error ValidateDesc(const Desc& desc);

// A source of metric families that a registry gathers. Thread-safe.
class Collector {
 public:
  virtual ~Collector() = default;

  // Every name that Collect can yield; the same on every call.
  virtual std::vector<Desc> Describe() const = 0;

  // Appends the current families to out. On an error, what was appended
  // stays valid and is gathered beside the error.
  virtual errors::Error Collect(std::vector<prometheus::MetricFamily>& out) const = 0;
};

}  // namespace zendor::kit::metrics
