/*
 * Flattens a gathered series' labels into a Labels map and finds families and series by linear
 * scans. The pointers returned point into the given Gathered, and are nullptr when nothing
 * matches.
 */
#pragma once

#include <string_view>

#include "kit/metrics/labels.h"
#include "kit/metrics/registry.h"

// Lookups in gathered families for tests.
namespace zendor::kit::metrics::testing {

inline Labels LabelsOf(const prometheus::ClientMetric& metric) {
  Labels labels;
  for (const auto& label : metric.label) labels[label.name] = label.value;
  return labels;
}

inline const prometheus::MetricFamily* FindFamily(const Gathered& gathered,
                                                  std::string_view name) {
  for (const auto& family : gathered.families) {
    if (family.name == name) return &family;
  }
  return nullptr;
}

// The series whose labels are exactly labels.
inline const prometheus::ClientMetric* FindSeries(const Gathered& gathered, std::string_view name,
                                                  const Labels& labels) {
  const prometheus::MetricFamily* family = FindFamily(gathered, name);
  if (family == nullptr) return nullptr;
  for (const auto& metric : family->metric) {
    // Compares whole maps, so a series with one more label does not match; the first match wins.
    if (LabelsOf(metric) == labels) return &metric;
  }
  return nullptr;
}

}  // namespace zendor::kit::metrics::testing
