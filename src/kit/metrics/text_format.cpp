/*
 * Writes gathered families as text: for each family a HELP and a TYPE line, then one sample line
 * per counter, gauge or untyped series, or bucket, sum and count lines per histogram series. Each
 * series' labels are rendered once into a reused buffer and shared by all its sample lines.
 * Strings are escaped, and values are formatted by AppendFloat.
 */
#include "kit/metrics/text_format.h"

#include <cmath>
#include <cstdint>
#include <iterator>

#include <fmt/format.h>

#include "lib/kit/gotext/float.h"

namespace zendor::kit::metrics {
namespace {

// HELP text: backslash and line feed escaped; label values: also the quote.
void AppendEscaped(std::string& out, std::string_view text, bool quote) {
  const std::string_view special = quote ? std::string_view("\\\n\"") : std::string_view("\\\n");
  // Fast path: text with nothing to escape is appended whole.
  if (text.find_first_of(special) == std::string_view::npos) {
    out += text;
    return;
  }
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '"':
        // A quote in HELP text stays as it is.
        out += quote ? "\\\"" : "\"";
        break;
      default: out += c;
    }
  }
}

// As strconv's shortest %g: integers below 1e6 come out plainly, so they skip
// the general conversion; zero (negative zero too) is written as 0.
void AppendFloat(std::string& out, double value) {
  if (value == 0) {
    out += '0';
  } else if (std::abs(value) < 1e6 && value == std::trunc(value)) {
    fmt::format_to(std::back_inserter(out), "{}", static_cast<std::int64_t>(value));
  } else {
    out += gotext::FormatFloat(value);
  }
}

// Names are written unescaped and values escaped with quotes, in the order given; a series with no
// labels gives an empty string.
void AppendLabelPairs(std::string& out, const std::vector<prometheus::ClientMetric::Label>& labels) {
  bool first = true;
  for (const auto& label : labels) {
    if (!first) out += ',';
    first = false;
    out += label.name;
    out += "=\"";
    AppendEscaped(out, label.value, true);
    out += '"';
  }
}

// name{labels} or name{labels,le="bound"}, then the value.
void AppendSample(std::string& out, std::string_view name, std::string_view suffix,
                  const std::string& labels, const std::string& extra_label, double value) {
  out += name;
  out += suffix;
  // Braces appear only when there is a label, and the extra le label goes last, as in
  // name_bucket{service="s",le="1000"} 0; with no labels at all the line is just name_sum 0.
  if (!labels.empty() || !extra_label.empty()) {
    out += '{';
    out += labels;
    if (!labels.empty() && !extra_label.empty()) out += ',';
    out += extra_label;
    out += '}';
  }
  out += ' ';
  AppendFloat(out, value);
  out += '\n';
}

std::string_view TypeText(prometheus::MetricType type) {
  switch (type) {
    case prometheus::MetricType::Counter: return "counter";
    case prometheus::MetricType::Gauge: return "gauge";
    case prometheus::MetricType::Histogram: return "histogram";
    case prometheus::MetricType::Untyped: return "untyped";
    // An empty type marks a kind WriteText refuses; the return after the switch covers values
    // outside the enumeration.
    case prometheus::MetricType::Summary: return "";
  }
  return "";
}

void AppendHistogram(std::string& out, const std::string& name, const std::string& labels,
                     const prometheus::ClientMetric::Histogram& histogram) {
  // Buckets are written in the given order with their cumulative counts; when none has a positive
  // infinite bound, a +Inf bucket holding sample_count is added after them.
  bool has_inf = false;
  for (const auto& bucket : histogram.bucket) {
    std::string le = "le=\"";
    if (std::isinf(bucket.upper_bound) && bucket.upper_bound > 0) {
      has_inf = true;
      le += "+Inf";
    } else {
      AppendFloat(le, bucket.upper_bound);
    }
    le += '"';
    AppendSample(out, name, "_bucket", labels, le,
                 static_cast<double>(bucket.cumulative_count));
  }
  if (!has_inf) {
    AppendSample(out, name, "_bucket", labels, "le=\"+Inf\"",
                 static_cast<double>(histogram.sample_count));
  }
  AppendSample(out, name, "_sum", labels, "", histogram.sample_sum);
  AppendSample(out, name, "_count", labels, "", static_cast<double>(histogram.sample_count));
}

}  // namespace

errors::Error WriteText(const std::vector<prometheus::MetricFamily>& families, std::string& out) {
  for (const auto& family : families) {
    // Empty families are skipped before the kind check, so an empty summary family causes no
    // error.
    if (family.metric.empty()) continue;
    const std::string_view type = TypeText(family.type);
    // Returning here leaves the earlier families already appended to out.
    if (type.empty()) {
      return errors::Errorf("metric family {} has a kind the text format cannot carry",
                            family.name);
    }
    out += "# HELP ";
    out += family.name;
    out += ' ';
    AppendEscaped(out, family.help, false);
    out += "\n# TYPE ";
    out += family.name;
    out += ' ';
    out += type;
    out += '\n';
    std::string labels;
    for (const auto& metric : family.metric) {
      labels.clear();
      AppendLabelPairs(labels, metric.label);
      switch (family.type) {
        case prometheus::MetricType::Counter:
          AppendSample(out, family.name, "", labels, "", metric.counter.value);
          break;
        case prometheus::MetricType::Gauge:
          AppendSample(out, family.name, "", labels, "", metric.gauge.value);
          break;
        case prometheus::MetricType::Untyped:
          AppendSample(out, family.name, "", labels, "", metric.untyped.value);
          break;
        case prometheus::MetricType::Histogram:
          AppendHistogram(out, family.name, labels, metric.histogram);
          break;
        // Never reached, since summaries were refused above.
        case prometheus::MetricType::Summary:
          break;
      }
    }
  }
  return {};
}

}  // namespace zendor::kit::metrics
