/*
 * Builds the shutdown metric set's declaration once, in a function-local static, mapping each
 * field to its metric name and help text.
 */
#include "shutdown/metrics.h"

namespace zendor::shutdown {

const kit::metrics::SetDeclaration<Metrics>& Metrics::Declaration() {
  static const kit::metrics::SetDeclaration<Metrics> declaration{
      "zendor::shutdown::Metrics",
      {{"PendingShutdownCount", &Metrics::PendingShutdownCount,
        {.help = "count of blocked attempts to shutdown"}},
       {"PendingTasks", &Metrics::PendingTasks, {.help = "number of pending tasks"}}}};
  return declaration;
}

}  // namespace zendor::shutdown
