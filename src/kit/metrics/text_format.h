#pragma once

#include <string>
#include <vector>

#include <prometheus/metric_family.h>

#include "lib/kit/errors/error.h"

namespace zendor::kit::metrics {

// The content type of WriteText's output.
inline constexpr char kTextContentType[] = "text/plain; version=0.0.4; charset=utf-8";

// Appends the families in the Prometheus text exposition format (version
// 0.0.4) to out: HELP and TYPE lines, then one line per sample. Families
// without series are left out. A family of a kind the format writer does not
// know (summaries) is an error; the families before it stay written.
errors::Error WriteText(const std::vector<prometheus::MetricFamily>& families, std::string& out);

}  // namespace zendor::kit::metrics
