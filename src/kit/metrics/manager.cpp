/*
 * Creates a metrics manager. The options are applied in order, then one registry gets two
 * registerers: one without a prefix, labelled only with service, and one with the service prefix
 * and the caller's labels. The runtime and process collectors are then registered on the first.
 */
#include "kit/metrics/manager.h"

#include <algorithm>

#include <fmt/format.h>

#include "kit/metrics/process_collector.h"
#include "kit/metrics/runtime_collector.h"
#include "logger/process.h"

namespace zendor::kit::metrics {

Option WithServiceName(std::string name) {
  return [name = std::move(name)](Options& options) { options.srv_name = name; };
}

// Only a reference is kept, so the map must still be alive when NewManager applies the option and
// writes to it.
Option WithLabels(Labels& labels) {
  return [&labels](Options& options) { options.labels = &labels; };
}

Manager::Manager(std::shared_ptr<Registry> registry, Registerer global_registry,
                 Registerer srv_registry, logger::Logger log)
    : registry_(std::move(registry)),
      global_registry_(std::move(global_registry)),
      srv_registry_(std::move(srv_registry)),
      log_(std::move(log)) {}

HttpHandler Manager::Handler() const { return NewHandler(registry_, global_registry_, log_); }

std::shared_ptr<Manager> NewManager(const std::vector<Option>& options) {
  Options opts{logger::Secondary(), "", nullptr};
  for (const Option& option : options) option(opts);
  Labels own_labels;
  Labels& labels = opts.labels != nullptr ? *opts.labels : own_labels;

  auto registry = std::make_shared<Registry>();
  Labels global_labels;
  std::string prefix;
  // For "my-svc" the prefix becomes my_svc_ and the global label service=my-svc; an empty name
  // leaves both empty.
  if (!opts.srv_name.empty()) {
    global_labels["service"] = opts.srv_name;
    prefix = opts.srv_name;
    std::replace(prefix.begin(), prefix.end(), '-', '_');
    prefix += '_';
  }
  // Set even when empty, so set metrics carry service="" while the collectors carry no label.
  labels["service"] = opts.srv_name;

  // Plain new, because the constructor is private and reachable only from this friend.
  std::shared_ptr<Manager> manager(new Manager(
      registry, Registerer(registry, "", global_labels),
      Registerer(registry, prefix, labels), opts.log.Context({"library", "kit/metrics"})));
  precond::CheckNoErr(manager->global_registry_.Register(NewRuntimeCollector()));
  precond::CheckNoErr(manager->global_registry_.Register(NewProcessCollector()));

  std::vector<std::string> items;
  for (const auto& [name, value] : labels) items.push_back(name + "=" + value);
  opts.log.Info("Metrics manager initialized", "service", opts.srv_name, "labels",
                fmt::format("{}", fmt::join(items, ",")));
  return manager;
}

}  // namespace zendor::kit::metrics
