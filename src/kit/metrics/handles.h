#pragma once

#include <memory>
#include <utility>

#include <prometheus/counter.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>

#include "lib/kit/errors/error.h"
#include "kit/metrics/labels.h"
#include "kit/metrics/metric_vec.h"

// The member types of metric sets. A default-constructed handle is not bound
// to a registered metric and ignores updates. Updates are atomic and take no
// lock of the caller's; a handle keeps its metric alive.
namespace zendor::kit::metrics {

class Counter {
 public:
  Counter() = default;
  explicit Counter(std::shared_ptr<prometheus::Counter> metric) : metric_(std::move(metric)) {}

  void Inc() const { Add(1); }
  // Negative values are ignored: a counter never goes down.
  void Add(double value) const {
    if (metric_) metric_->Increment(value);
  }
  double Value() const { return metric_ ? metric_->Value() : 0; }
  explicit operator bool() const { return metric_ != nullptr; }

 private:
  std::shared_ptr<prometheus::Counter> metric_;
};

class Gauge {
 public:
  Gauge() = default;
  explicit Gauge(std::shared_ptr<prometheus::Gauge> metric) : metric_(std::move(metric)) {}

  void Set(double value) const {
    if (metric_) metric_->Set(value);
  }
  void Inc() const { Add(1); }
  void Dec() const { Add(-1); }
  void Add(double value) const {
    if (metric_) metric_->Increment(value);
  }
  double Value() const { return metric_ ? metric_->Value() : 0; }
  explicit operator bool() const { return metric_ != nullptr; }

 private:
  std::shared_ptr<prometheus::Gauge> metric_;
};

class Histogram {
 public:
  Histogram() = default;
  explicit Histogram(std::shared_ptr<prometheus::Histogram> metric) : metric_(std::move(metric)) {}

  void Observe(double value) const {
    if (metric_) metric_->Observe(value);
  }
  explicit operator bool() const { return metric_ != nullptr; }

 private:
  std::shared_ptr<prometheus::Histogram> metric_;
};

// A family with variable labels, possibly with some of them fixed (curried).
template <class M, class Handle>
class Vec {
 public:
  Vec() = default;
  Vec(std::shared_ptr<MetricVec<M>> vec, Labels curried)
      : vec_(std::move(vec)), curried_(std::move(curried)) {}

  // The series of the curried labels plus labels, which together must name
  // every variable label.
  errors::Result<Handle> GetMetricWith(const Labels& labels) const {
    if (!vec_) return Handle();
    Labels all = curried_;
    for (const auto& [name, value] : labels) {
      if (!all.emplace(name, value).second) {
        return tl::unexpected(errors::Errorf("label name \"{}\" is already curried", name));
      }
    }
    return vec_->GetMetricWith(all).map([](auto metric) { return Handle(std::move(metric)); });
  }

  // GetMetricWith; labels that do not fit are a failed assertion.
  Handle With(const Labels& labels) const;

  explicit operator bool() const { return vec_ != nullptr; }

 private:
  std::shared_ptr<MetricVec<M>> vec_;
  Labels curried_;
};

using CounterVec = Vec<prometheus::Counter, Counter>;
using GaugeVec = Vec<prometheus::Gauge, Gauge>;
using HistogramVec = Vec<prometheus::Histogram, Histogram>;

namespace detail {
[[noreturn]] void FailLabels(const errors::Error& err);
}  // namespace detail

template <class M, class Handle>
Handle Vec<M, Handle>::With(const Labels& labels) const {
  auto metric = GetMetricWith(labels);
  if (!metric) detail::FailLabels(metric.error());
  return *std::move(metric);
}

}  // namespace zendor::kit::metrics
