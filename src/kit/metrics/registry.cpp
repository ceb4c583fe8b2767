/*
 * Implements the Registry. Add validates a collector's descriptors and, under a mutex, checks them
 * against everything registered; Gather collects from a snapshot of the collectors without holding
 * that lock. Three pieces of state work together: desc_ids_ holds every descriptor identity,
 * dimensions_by_name_ holds the help and label names fixed for each name, and collectors_by_id_
 * maps each collector's joined identities to it, which is how a repeated registration finds the
 * earlier collector. Gather merges families of one name, records conflicts as errors, and sorts
 * families by name and series by label values.
 */
#include "kit/metrics/registry.h"

#include <algorithm>
#include <map>

#include <fmt/format.h>
#include <prometheus/check_names.h>

namespace zendor::kit::metrics {
namespace {

// The name and constant label values: what makes a series set unique.
std::string DescId(const Desc& desc) {
  std::string id = desc.name;
  for (const auto& [name, value] : desc.const_labels) {
    // The 0xff byte separates the parts; it never appears in valid UTF-8, so values "a","bc" and
    // "ab","c" give different ids.
    id += '\xff';
    id += value;
  }
  return id;
}

// The help text and every label name: what all users of a name must agree on.
std::string Dimension(const Desc& desc) {
  std::vector<std::string> names = desc.variable_labels;
  for (const auto& [name, value] : desc.const_labels) names.push_back(name);
  // Sorting makes the dimension independent of label order and of which labels are variable and
  // which constant.
  std::sort(names.begin(), names.end());
  std::string dimension = desc.help;
  for (const auto& name : names) {
    dimension += '\xff';
    dimension += name;
  }
  return dimension;
}

std::string_view TypeName(prometheus::MetricType type) {
  switch (type) {
    case prometheus::MetricType::Counter: return "COUNTER";
    case prometheus::MetricType::Gauge: return "GAUGE";
    case prometheus::MetricType::Summary: return "SUMMARY";
    case prometheus::MetricType::Untyped: return "UNTYPED";
    case prometheus::MetricType::Histogram: return "HISTOGRAM";
  }
  return "UNKNOWN";
}

void SortSeries(prometheus::MetricFamily& family) {
  for (auto& metric : family.metric) {
    // Each series' label pairs are sorted first, so the comparison below sees them in a fixed
    // order.
    std::sort(metric.label.begin(), metric.label.end());
  }
  std::sort(family.metric.begin(), family.metric.end(),
            [](const prometheus::ClientMetric& a, const prometheus::ClientMetric& b) {
              // Series are ordered by their label values, pair by pair; label names are not
              // compared.
              return std::lexicographical_compare(
                  a.label.begin(), a.label.end(), b.label.begin(), b.label.end(),
                  [](const auto& x, const auto& y) { return x.value < y.value; });
            });
}

}  // namespace

std::string DescText(const Desc& desc) {
  std::vector<std::string> labels;
  for (const auto& [name, value] : desc.const_labels) {
    labels.push_back(fmt::format("{}=\"{}\"", name, value));
  }
  // Doubled braces are literal braces in fmt, so the text reads like Desc{fqName: "x", help: "h",
  // constLabels: {a="1"}, variableLabels: [b c]}.
  return fmt::format("Desc{{fqName: \"{}\", help: \"{}\", constLabels: {{{}}}, variableLabels: [{}]}}",
                     desc.name, desc.help, fmt::join(labels, ","),
                     fmt::join(desc.variable_labels, " "));
}

errors::Error ValidateDesc(const Desc& desc) {
  if (!prometheus::CheckMetricName(desc.name)) {
    return errors::Errorf("descriptor {} is invalid: \"{}\" is not a valid metric name",
                          DescText(desc), desc.name);
  }
  // Variable and constant label names are checked together, so the same name in both counts as a
  // duplicate.
  std::vector<std::string> names = desc.variable_labels;
  for (const auto& [name, value] : desc.const_labels) names.push_back(name);
  for (const auto& name : names) {
    if (!prometheus::CheckLabelName(name)) {
      return errors::Errorf("descriptor {} is invalid: \"{}\" is not a valid label name",
                            DescText(desc), name);
    }
  }
  std::sort(names.begin(), names.end());
  // After sorting, equal names sit side by side: {"b","a","b"} becomes {"a","b","b"}, and "b" is
  // reported.
  if (auto dup = std::adjacent_find(names.begin(), names.end()); dup != names.end()) {
    return errors::Errorf("descriptor {} is invalid: duplicate label name \"{}\"",
                          DescText(desc), *dup);
  }
  return {};
}

errors::Error Registry::Register(std::shared_ptr<Collector> collector) {
  std::shared_ptr<Collector> existing;
  if (auto err = Add(std::move(collector), existing)) return err;
  // A repeat of a registered collector identity is reported as AlreadyRegisteredError carrying the
  // collector already held.
  if (existing) return errors::Typed(AlreadyRegisteredError{std::move(existing)});
  return {};
}

errors::Result<std::shared_ptr<Collector>> Registry::RegisterOrGet(
    std::shared_ptr<Collector> collector) {
  std::shared_ptr<Collector> existing;
  if (auto err = Add(collector, existing)) return tl::unexpected(err);
  // Returns the earlier collector when there is a match; otherwise returns the given one, which is
  // now registered.
  return existing ? existing : collector;
}

errors::Error Registry::Add(std::shared_ptr<Collector> collector,
                            std::shared_ptr<Collector>& existing) {
  const std::vector<Desc> descs = collector->Describe();
  for (const auto& desc : descs) {
    if (auto err = ValidateDesc(desc)) return err;
  }
  std::vector<std::string> ids;
  // The collector's identity is its sorted, deduplicated descriptor ids joined by newlines. It is
  // computed before the lock is taken.
  for (const auto& desc : descs) ids.push_back(DescId(desc));
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  std::string collector_id = fmt::format("{}", fmt::join(ids, "\n"));

  // All checks and inserts below run under one lock, so two concurrent registrations cannot both
  // pass the checks.
  std::lock_guard lock(mutex_);
  const Desc* duplicate = nullptr;
  std::unordered_map<std::string, std::string> new_dimensions;
  for (const auto& desc : descs) {
    // A clash with an existing descriptor id is only noted here. It becomes an error only if the
    // whole collector identity was not seen before.
    if (desc_ids_.contains(DescId(desc))) duplicate = &desc;
    const std::string dimension = Dimension(desc);
    if (auto it = dimensions_by_name_.find(desc.name); it != dimensions_by_name_.end()) {
      if (it->second != dimension) {
        return errors::Errorf(
            "a previously registered descriptor with the same fully-qualified name as {} has "
            "different label names or a different help string",
            DescText(desc));
      }
    } else if (auto [at, added] = new_dimensions.emplace(desc.name, dimension);
               !added && at->second != dimension) {
      // Within one collector, two descriptors with the same new name must agree on help and label
      // names.
      return errors::Errorf(
          "descriptors reported by collector have inconsistent label names or help strings for "
          "the same fully-qualified name, offending descriptor: {}",
          DescText(desc));
    }
  }
  // An equal collector identity means the same descriptor set is already registered. The earlier
  // collector is handed back and nothing is added.
  if (auto it = collectors_by_id_.find(collector_id); it != collectors_by_id_.end()) {
    existing = it->second;
    return {};
  }
  if (duplicate != nullptr) {
    return errors::Errorf(
        "descriptor {} already exists with the same fully-qualified name and const label values",
        DescText(*duplicate));
  }
  // State changes only after every check has passed, so a failed registration leaves the registry
  // unchanged. new_dimensions holds only names that dimensions_by_name_ lacks, so the merge moves
  // all of them.
  for (auto& id : ids) desc_ids_.insert(std::move(id));
  dimensions_by_name_.merge(new_dimensions);
  collectors_by_id_.emplace(std::move(collector_id), collector);
  collectors_.push_back(std::move(collector));
  return {};
}

Gathered Registry::Gather() const {
  std::vector<std::shared_ptr<Collector>> collectors;
  {
    std::lock_guard lock(mutex_);
    // Collectors are copied under the lock and collected outside it, so a slow Collect does not
    // block registration.
    collectors = collectors_;
  }
  Gathered gathered;
  std::vector<prometheus::MetricFamily> collected;
  for (const auto& collector : collectors) {
    // A collector's error is recorded and gathering goes on; families it appended before failing
    // are kept.
    if (auto err = collector->Collect(collected)) gathered.errors.push_back(std::move(err));
  }

  std::map<std::string, prometheus::MetricFamily> by_name;
  for (auto& family : collected) {
    // std::map keeps the merged families ordered by name, which becomes the order of the result.
    auto [it, added] = by_name.try_emplace(family.name);
    prometheus::MetricFamily& merged = it->second;
    if (added) {
      merged = std::move(family);
      continue;
    }
    // A later family with a different type or help is dropped whole and an error is recorded; the
    // first family seen under a name wins.
    if (merged.type != family.type) {
      gathered.errors.push_back(errors::Errorf(
          "gathered metric family {} has type {} but should have {}", family.name,
          TypeName(family.type), TypeName(merged.type)));
      continue;
    }
    if (merged.help != family.help) {
      gathered.errors.push_back(
          errors::Errorf("gathered metric family {} has help \"{}\" but should have \"{}\"",
                         family.name, family.help, merged.help));
      continue;
    }
    // With the same name, type and help, the later family's series are appended to the first one.
    std::move(family.metric.begin(), family.metric.end(), std::back_inserter(merged.metric));
  }
  gathered.families.reserve(by_name.size());
  for (auto& [name, family] : by_name) {
    SortSeries(family);
    gathered.families.push_back(std::move(family));
  }
  return gathered;
}

}  // namespace zendor::kit::metrics
