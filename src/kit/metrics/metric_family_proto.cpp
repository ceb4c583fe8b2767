/*
 * Converts a gathered prometheus-cpp metric family into the Prometheus client protobuf message.
 * ToProto copies the name, help and type, then copies each series' labels and passes the series to
 * FillValue. FillValue chooses the value field to read from the family's type, not from anything
 * stored on the series.
 */
#include "kit/metrics/metric_family_proto.h"

#include <cmath>

namespace zendor::kit::metrics {
namespace {

namespace pb = io::prometheus::client;

pb::MetricType ProtoType(prometheus::MetricType type) {
  switch (type) {
    case prometheus::MetricType::Counter: return pb::COUNTER;
    case prometheus::MetricType::Gauge: return pb::GAUGE;
    case prometheus::MetricType::Summary: return pb::SUMMARY;
    case prometheus::MetricType::Histogram: return pb::HISTOGRAM;
    case prometheus::MetricType::Untyped: return pb::UNTYPED;
  }
  // Reached only for a type value outside the listed enumerators; such a family is exported as
  // untyped.
  return pb::UNTYPED;
}

void FillValue(prometheus::MetricType type, const prometheus::ClientMetric& in, pb::Metric& out) {
  switch (type) {
    case prometheus::MetricType::Counter:
      out.mutable_counter()->set_value(in.counter.value);
      break;
    case prometheus::MetricType::Gauge:
      out.mutable_gauge()->set_value(in.gauge.value);
      break;
    case prometheus::MetricType::Untyped:
      out.mutable_untyped()->set_value(in.untyped.value);
      break;
    case prometheus::MetricType::Summary:  // no collector of ours makes summaries
      break;
    case prometheus::MetricType::Histogram: {
      pb::Histogram& histogram = *out.mutable_histogram();
      histogram.set_sample_count(in.histogram.sample_count);
      histogram.set_sample_sum(in.histogram.sample_sum);
      for (const auto& b : in.histogram.bucket) {
        // Only the positive-infinity bound is skipped, because its cumulative count equals
        // sample_count. For declared bounds {1, 2} the collected buckets {1, 2, +Inf} become two
        // proto buckets.
        if (std::isinf(b.upper_bound) && b.upper_bound > 0) continue;
        pb::Bucket& bucket = *histogram.add_bucket();
        bucket.set_cumulative_count(b.cumulative_count);
        bucket.set_upper_bound(b.upper_bound);
      }
      break;
    }
  }
}

}  // namespace

pb::MetricFamily ToProto(const prometheus::MetricFamily& family) {
  pb::MetricFamily out;
  out.set_name(family.name);
  out.set_help(family.help);
  out.set_type(ProtoType(family.type));
  for (const auto& metric : family.metric) {
    pb::Metric& m = *out.add_metric();
    for (const auto& label : metric.label) {
      pb::LabelPair& pair = *m.add_label();
      pair.set_name(label.name);
      pair.set_value(label.value);
    }
    FillValue(family.type, metric, m);
    // A zero timestamp is treated as unset, so the field is written only when the series carries
    // one.
    if (metric.timestamp_ms != 0) m.set_timestamp_ms(metric.timestamp_ms);
  }
  return out;
}

}  // namespace zendor::kit::metrics
