#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <prometheus/metric_family.h>

#include "lib/kit/errors/error.h"
#include "kit/metrics/collector.h"

namespace zendor::kit::metrics {

// What Register answers when a collector with the same names and constant
// label values is registered already; the caller may use that one instead.
struct AlreadyRegisteredError {
  std::shared_ptr<Collector> ExistingCollector;
  std::string Message() const { return "duplicate metrics collector registration attempted"; }
};

// Every family gathered and the error of each collector that failed.
struct Gathered {
  // One family per name, ordered by name; the series of a family ordered by
  // their label values, the labels of a series by name.
  std::vector<prometheus::MetricFamily> families;
  std::vector<errors::Error> errors;
};

// The base registry: every collector of the process lands here. Thread-safe;
// registration and gathering may run at the same time.
class Registry {
 public:
  // Accepts a collector whose names are valid, whose names and constant label
  // values are new, and whose label names and help text agree with every
  // collector registered before under the same name. An equal collector gives
  // an AlreadyRegisteredError (see errors::As).
  errors::Error Register(std::shared_ptr<Collector> collector);

  // Register, but an equal collector registered before is returned in place
  // of the given one.
  errors::Result<std::shared_ptr<Collector>> RegisterOrGet(std::shared_ptr<Collector> collector);

  Gathered Gather() const;

 private:
  // Registers collector, or sets existing to the equal collector registered
  // before and registers nothing.
  errors::Error Add(std::shared_ptr<Collector> collector, std::shared_ptr<Collector>& existing);

  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<Collector>> collectors_;
  // Keyed by the joined identities of a collector's names and constant label values.
  std::unordered_map<std::string, std::shared_ptr<Collector>> collectors_by_id_;
  std::unordered_set<std::string> desc_ids_;
  // Name to its help text and label names.
  std::unordered_map<std::string, std::string> dimensions_by_name_;
};

}  // namespace zendor::kit::metrics
