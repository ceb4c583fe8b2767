#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <vector>

#include "lib/kit/errors/error.h"
#include "kit/metrics/handler.h"
#include "kit/metrics/labels.h"
#include "kit/metrics/metric_set.h"
#include "kit/metrics/registerer.h"
#include "kit/metrics/registry.h"
#include "kit/metrics/struct_registration.h"
#include "kit/precond/precond.h"
#include "logger/logger.h"

namespace zendor::kit::metrics {

struct Options {
  logger::Logger log;  // NewManager starts from the library logger
  std::string srv_name;
  Labels* labels = nullptr;  // the caller's map given to WithLabels
};

using Option = std::function<void(Options&)>;

Option WithServiceName(std::string name);

// The constant labels of the service's metrics. The map itself is kept, not a
// copy: NewManager adds "service" to it.
Option WithLabels(Labels& labels);

// The process's one metric registry. Metric sets registered through it get
// the service prefix (the service name with "-" replaced by "_", then "_")
// and carry the constant labels plus "service"; the runtime and process
// collectors have no prefix and carry "service" alone, or no label when the
// service name is empty. Thread-safe.
class Manager {
 public:
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // Plain form (see struct_registration.h) on the service registry.
  template <MetricSet Set>
  errors::Error RegisterStruct(Set& set, const std::vector<std::string>& label_names = {}) const {
    return metrics::RegisterStruct(srv_registry_, ViewOf(set), label_names, log_);
  }

  // RegisterStruct; an error is a failed assertion.
  template <MetricSet Set>
  void MustRegisterStruct(Set& set, const std::vector<std::string>& label_names = {}) const {
    precond::CheckNoErr(RegisterStruct(set, label_names));
  }

  // The manager's one instance of an unlabelled set, registered in plain form
  // on first use: a set whose series the whole process shares need not be
  // made and registered again by every device that updates it.
  template <MetricSet Set>
  errors::Result<std::shared_ptr<Set>> SharedStruct() const {
    std::lock_guard lock(shared_mutex_);
    std::shared_ptr<void>& slot = shared_[std::type_index(typeid(Set))];
    if (slot) return std::static_pointer_cast<Set>(slot);
    auto set = std::make_shared<Set>();
    if (auto err = RegisterStruct(*set)) return tl::unexpected(err);
    slot = set;
    return set;
  }

  // Labelled form (see struct_registration.h) on the service registry.
  template <MetricSet Set>
  errors::Error RegisterLabeledStruct(Set& set, const Labels& labels) const {
    return metrics::RegisterLabeledStruct(srv_registry_, ViewOf(set), labels, log_);
  }

  // The exposition of everything registered, prefixed or not.
  HttpHandler Handler() const;

  // Every family registered, for the host agent's metrics call.
  Gathered Gather() const { return registry_->Gather(); }

 private:
  friend std::shared_ptr<Manager> NewManager(const std::vector<Option>& options);

  Manager(std::shared_ptr<Registry> registry, Registerer global_registry, Registerer srv_registry,
          logger::Logger log);

  std::shared_ptr<Registry> registry_;
  Registerer global_registry_;
  Registerer srv_registry_;
  logger::Logger log_;
  mutable std::mutex shared_mutex_;
  mutable std::map<std::type_index, std::shared_ptr<void>> shared_;  // under shared_mutex_
};

// Applies the options in order to the defaults (library logger, no service
// name, no labels), registers the runtime and process collectors and logs
// "Metrics manager initialized". A failed registration is a failed assertion.
std::shared_ptr<Manager> NewManager(const std::vector<Option>& options = {});

}  // namespace zendor::kit::metrics
