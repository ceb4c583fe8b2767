#pragma once

#include <memory>
#include <vector>

#include <prometheus/counter.h>
#include <prometheus/family.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>

#include "lib/kit/errors/error.h"
#include "kit/metrics/collector.h"
#include "kit/metrics/labels.h"

namespace zendor::kit::metrics {

// A family of one metric kind (prometheus::Counter, Gauge or Histogram): one
// series per combination of its variable labels, made on first use and kept
// for the family's life. A family without variable labels is a single metric.
template <class M>
class MetricVec final : public Collector, public std::enable_shared_from_this<MetricVec<M>> {
 public:
  // desc must pass ValidateDesc; buckets (histograms only) must rise strictly.
  MetricVec(Desc desc, std::vector<double> buckets);

  const Desc& desc() const { return desc_; }

  // The series of labels, which must name every variable label and no other.
  // The series keeps the family alive.
  errors::Result<std::shared_ptr<M>> GetMetricWith(const Labels& labels);

  std::vector<Desc> Describe() const override { return {desc_}; }
  errors::Error Collect(std::vector<prometheus::MetricFamily>& out) const override;

 private:
  Desc desc_;
  std::vector<double> buckets_;
  prometheus::Family<M> family_;
};

extern template class MetricVec<prometheus::Counter>;
extern template class MetricVec<prometheus::Gauge>;
extern template class MetricVec<prometheus::Histogram>;

// The bounds of a histogram without declared buckets.
const std::vector<double>& DefaultBuckets();

// Bounds a histogram accepts: finite, strictly rising.
errors::Error ValidateBuckets(const std::vector<double>& buckets);

}  // namespace zendor::kit::metrics
