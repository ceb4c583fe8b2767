/*
 * Implements Registerer, which applies a name prefix and constant labels on the way into a
 * Registry. Plain collectors get them through WrappedCollector, which rewrites both the
 * descriptors it describes and the families it collects. Metric vectors instead get them built
 * into their Desc. RegisterOrGetVec then returns either the new vector or the one registered
 * earlier under the same identity.
 */
#include "kit/metrics/registerer.h"

namespace zendor::kit::metrics {
namespace {

// A collector seen through a registerer: prefixed names, added labels.
class WrappedCollector final : public Collector {
 public:
  WrappedCollector(std::shared_ptr<Collector> inner, std::string prefix, Labels labels)
      : inner_(std::move(inner)), prefix_(std::move(prefix)), labels_(std::move(labels)) {}

  std::vector<Desc> Describe() const override {
    std::vector<Desc> descs = inner_->Describe();
    for (auto& desc : descs) {
      desc.name = prefix_ + desc.name;
      desc.const_labels.insert(labels_.begin(), labels_.end());
    }
    return descs;
  }

  errors::Error Collect(std::vector<prometheus::MetricFamily>& out) const override {
    // Only the families this inner collector appended, from index first on, are renamed and
    // labelled; earlier entries came from other collectors.
    const size_t first = out.size();
    errors::Error err = inner_->Collect(out);
    for (size_t i = first; i < out.size(); ++i) {
      out[i].name = prefix_ + out[i].name;
      for (auto& metric : out[i].metric) {
        // The registerer's labels go after the series' own; Gather sorts each series' labels
        // afterwards.
        for (const auto& [name, value] : labels_) metric.label.push_back({name, value});
      }
    }
    // The inner error is passed on after the rewrite, so families collected before a failure still
    // carry the prefix and labels.
    return err;
  }

 private:
  std::shared_ptr<Collector> inner_;
  std::string prefix_;
  Labels labels_;
};

}  // namespace

std::string FullName(std::string_view namespace_name, std::string_view name) {
  // FullName("app", "requests") gives "app_requests"; an empty namespace returns the name
  // unchanged.
  if (namespace_name.empty()) return std::string(name);
  std::string full(namespace_name);
  full += '_';
  full += name;
  return full;
}

Registerer::Registerer(std::shared_ptr<Registry> registry, std::string prefix, Labels const_labels)
    : registry_(std::move(registry)),
      prefix_(std::move(prefix)),
      const_labels_(std::move(const_labels)) {}

errors::Error Registerer::Register(std::shared_ptr<Collector> collector) const {
  // With nothing to add, the collector is registered as is. The registry then holds, and hands
  // back on a repeat, the caller's own object rather than a wrapper.
  if (prefix_.empty() && const_labels_.empty()) return registry_->Register(std::move(collector));
  return registry_->Register(
      std::make_shared<WrappedCollector>(std::move(collector), prefix_, const_labels_));
}

template <class M>
errors::Result<std::shared_ptr<MetricVec<M>>> Registerer::RegisterOrGetVec(
    const MetricOpts& opts, std::vector<std::string> variable_labels) const {
  // The prefix goes in front of the namespace: prefix "p_", namespace "ns" and name "x" give
  // "p_ns_x". Constant labels go into the Desc, so the vector is registered without a wrapper.
  Desc desc{prefix_ + FullName(opts.namespace_name, opts.name), opts.help, const_labels_,
            std::move(variable_labels)};
  if (auto err = ValidateDesc(desc)) return tl::unexpected(err);
  std::vector<double> buckets;
  if constexpr (std::is_same_v<M, prometheus::Histogram>) {
    // An empty bucket list selects the default bounds.
    buckets = opts.buckets.empty() ? DefaultBuckets() : opts.buckets;
    if (auto err = ValidateBuckets(buckets)) return tl::unexpected(err);
  }
  auto vec = std::make_shared<MetricVec<M>>(std::move(desc), std::move(buckets));
  // When a collector with the same descriptor identity is already registered, RegisterOrGet
  // returns that one and the new vec is dropped.
  auto registered = registry_->RegisterOrGet(vec);
  if (!registered) return tl::unexpected(registered.error());
  // The earlier collector may be another metric kind, or no MetricVec at all; the cast then yields
  // null.
  auto existing = std::dynamic_pointer_cast<MetricVec<M>>(*registered);
  if (!existing) {
    return tl::unexpected(errors::Errorf("{} is registered as another kind of metric",
                                         (*registered)->Describe().front().name));
  }
  return existing;
}

// Explicit instantiations for the three kinds MetricVec supports.
template errors::Result<std::shared_ptr<MetricVec<prometheus::Counter>>>
Registerer::RegisterOrGetVec(const MetricOpts&, std::vector<std::string>) const;
template errors::Result<std::shared_ptr<MetricVec<prometheus::Gauge>>>
Registerer::RegisterOrGetVec(const MetricOpts&, std::vector<std::string>) const;
template errors::Result<std::shared_ptr<MetricVec<prometheus::Histogram>>>
Registerer::RegisterOrGetVec(const MetricOpts&, std::vector<std::string>) const;

}  // namespace zendor::kit::metrics
