/*
 * Implements labelled metric families on top of prometheus::Family. GetMetricWith checks the label
 * map against the declared variable labels before asking the family for the series, and Collect
 * appends what the family reports. The explicit instantiations here make Counter, Gauge and
 * Histogram the kinds that link. The file also holds the default histogram bounds, the bucket
 * check, and a helper that turns a label error into a precondition failure.
 */
#include "kit/metrics/metric_vec.h"

#include <cmath>
#include <source_location>

#include "kit/metrics/handles.h"
#include "kit/precond/precond.h"

namespace zendor::kit::metrics {

template <class M>
MetricVec<M>::MetricVec(Desc desc, std::vector<double> buckets)
    : desc_(std::move(desc)),
      buckets_(std::move(buckets)),
      family_(desc_.name, desc_.help, desc_.const_labels) {}

template <class M>
errors::Result<std::shared_ptr<M>> MetricVec<M>::GetMetricWith(const Labels& labels) {
  // The count check plus the per-name check below make the map match the variable labels exactly.
  // With {"a","b"} declared, {"a","c"} passes the count but fails on "b".
  if (labels.size() != desc_.variable_labels.size()) {
    return tl::unexpected(errors::Errorf(
        "inconsistent label cardinality: expected {} label values but got {} for {}",
        desc_.variable_labels.size(), labels.size(), desc_.name));
  }
  for (const auto& name : desc_.variable_labels) {
    if (!labels.contains(name)) {
      return tl::unexpected(
          errors::Errorf("label name \"{}\" missing in label map for {}", name, desc_.name));
    }
  }
  M* metric = nullptr;
  // Histogram series need the family's bucket bounds when they are created; the other kinds are
  // added with labels alone.
  if constexpr (std::is_same_v<M, prometheus::Histogram>) {
    metric = &family_.Add(labels, buckets_);
  } else {
    metric = &family_.Add(labels);
  }
  // Aliasing constructor: the returned pointer shares ownership of this MetricVec, so the series
  // stays valid while any caller holds it. shared_from_this requires the vec to be owned by a
  // shared_ptr already, as RegisterOrGetVec makes it.
  return std::shared_ptr<M>(this->shared_from_this(), metric);
}

template <class M>
errors::Error MetricVec<M>::Collect(std::vector<prometheus::MetricFamily>& out) const {
  for (auto& family : family_.Collect()) out.push_back(std::move(family));
  return {};
}

template class MetricVec<prometheus::Counter>;
template class MetricVec<prometheus::Gauge>;
template class MetricVec<prometheus::Histogram>;

const std::vector<double>& DefaultBuckets() {
  static const std::vector<double> buckets{0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10};
  return buckets;
}

errors::Error ValidateBuckets(const std::vector<double>& buckets) {
  // Bounds are checked in turn: {1, 1} fails on order, {1, NaN} fails on finiteness, and an empty
  // list passes.
  for (size_t i = 0; i < buckets.size(); ++i) {
    if (!std::isfinite(buckets[i])) {
      return errors::Errorf("histogram bucket bound {} is not finite", buckets[i]);
    }
    if (i > 0 && buckets[i - 1] >= buckets[i]) {
      return errors::Errorf("histogram buckets must be in increasing order: {} >= {}",
                            buckets[i - 1], buckets[i]);
    }
  }
  return {};
}

namespace detail {

void FailLabels(const errors::Error& err) {
  // Reports err as a precondition failure at this source location, with its message in the text.
  precond::Fail(err, "Unexpected error: " + err.Message(), std::source_location::current());
}

}  // namespace detail

}  // namespace zendor::kit::metrics
