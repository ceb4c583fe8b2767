#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/kit/errors/error.h"
#include "kit/metrics/labels.h"
#include "kit/metrics/metric_set.h"
#include "kit/metrics/registerer.h"
#include "logger/logger.h"

// Registration of a whole metric set. Members are registered in declaration
// order; the first error stops the walk and is returned, the members before it
// staying registered and bound. Registering an equal set again binds its
// members to the metrics registered first, so their series continue.
namespace zendor::kit::metrics {

// The type name's last part less a trailing "Metrics", in snake case:
// "GlobalReportingMetrics" gives "global_reporting", "Metrics" nothing.
std::string SetNamespace(std::string_view type_name);

// Plain form: a single member is one series shared by every instance of the
// set; a vector member gets the variable labels of its labels tag followed by
// label_names, and no series until one is used.
errors::Error RegisterStruct(const Registerer& registerer, const SetView& set,
                             const std::vector<std::string>& label_names,
                             const logger::Logger& log);

// Labelled form: every member becomes a family with the names of labels as
// variable labels; a single member is bound to the series of labels, a vector
// member to the family with all of labels fixed. The labels tag is not read.
errors::Error RegisterLabeledStruct(const Registerer& registerer, const SetView& set,
                                    const Labels& labels, const logger::Logger& log);

}  // namespace zendor::kit::metrics
