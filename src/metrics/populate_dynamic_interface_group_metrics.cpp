/*
 * Declares the process-wide counters and histogram of interface-group repopulation and registers
 * them through NewPlainSet. Each entry ties a metric name to the member it fills, all under the
 * "interface_group" namespace.
 */
#include "metrics/populate_dynamic_interface_group_metrics.h"

#include "metrics/new_set.h"

namespace zendor::metrics {

const kit::metrics::SetDeclaration<PopulateDynamicInterfaceGroupMetrics>&
PopulateDynamicInterfaceGroupMetrics::Declaration() {
  using S = PopulateDynamicInterfaceGroupMetrics;
  // The function-local static is built on the first call, thread-safely by the language rules, and
  // every later call returns the same declaration. The duration histogram's name says Ms, but its
  // help text and the header give microseconds, so callers must observe microseconds to match its
  // buckets.
  static const kit::metrics::SetDeclaration<S> declaration{
      "zendor::metrics::PopulateDynamicInterfaceGroupMetrics",
      {{"PopulateInterfaceGroupRawRequests",
        &S::PopulateInterfaceGroupRawRequests,
        {.namespace_name = "interface_group",
         .help = "number of times an interface change was seen, before deduping"}},
       {"PopulateInterfaceGroupDurationMs",
        &S::PopulateInterfaceGroupDurationMs,
        {.namespace_name = "interface_group",
         .help = "duration of calls to populateDynamicInterfaceGroups, in micros",
         .buckets = "10000,100000,250000,500000,1000000,5000000,10000000,60000000,300000000,"
                    "1800000000"}},
       {"PopulateInterfaceGroupRequestsSucceeded",
        &S::PopulateInterfaceGroupRequestsSucceeded,
        {.namespace_name = "interface_group",
         .help = "number of times we called populateDynamicInterfaceGroups successfully"}},
       {"PopulateInterfaceGroupRequestsFailed",
        &S::PopulateInterfaceGroupRequestsFailed,
        {.namespace_name = "interface_group",
         .help = "number of times we called populateDynamicInterfaceGroups unsuccessfully"}}}};
  return declaration;
}

kit::errors::Result<std::shared_ptr<PopulateDynamicInterfaceGroupMetrics>>
NewPopulateDynamicInterfaceGroupMetrics(const kit::metrics::Manager& manager) {
  // Unlike the probe and device sets, no labels are passed; a registration error comes back in the
  // Result.
  return NewPlainSet<PopulateDynamicInterfaceGroupMetrics>(manager);
}

}  // namespace zendor::metrics
