/*
 * Declares the reconciler's metric set once, naming each counter field by its member pointer for
 * registration.
 */
#include "config/bundle/reconciler_metrics.h"

namespace zendor::config {

const kit::metrics::SetDeclaration<ReconcilerMetrics>& ReconcilerMetrics::Declaration() {
  static const kit::metrics::SetDeclaration<ReconcilerMetrics> declaration{
      "zendor::config::ReconcilerMetrics",
      {{"ReconcileError", &ReconcilerMetrics::ReconcileError},
       {"ReconcileSuccess", &ReconcilerMetrics::ReconcileSuccess}}};
  return declaration;
}

}  // namespace zendor::config
