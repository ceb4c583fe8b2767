/*
 * Holds the process-wide gauge set GlobalMetric and registers it with a manager, labelled with the
 * bundle version. Its eight gauges export under the global namespace, for example
 * global_device_count.
 */
#include "metrics/global_metrics.h"

#include "kit/metrics/manager.h"

namespace zendor::metrics {

GlobalMetrics GlobalMetric;

const kit::metrics::SetDeclaration<GlobalMetrics>& GlobalMetrics::Declaration() {
  using S = GlobalMetrics;
  constexpr kit::metrics::Tags kTags{.namespace_name = "global"};
  static const kit::metrics::SetDeclaration<S> declaration{
      "zendor::metrics::GlobalMetrics",
      {{"DeviceCount", &S::DeviceCount, kTags},
       {"ReportCount", &S::ReportCount, kTags},
       {"CounterDecreaseCount", &S::CounterDecreaseCount, kTags},
       {"AvailableSNMPCount", &S::AvailableSNMPCount, kTags},
       {"AvailablePingCount", &S::AvailablePingCount, kTags},
       {"SuspendedSNMPCount", &S::SuspendedSNMPCount, kTags},
       {"SuspendedPingCount", &S::SuspendedPingCount, kTags},
       {"CustomProfileErrors", &S::CustomProfileErrors, kTags}}};
  return declaration;
}

kit::errors::Error InitGlobalMetrics(const kit::metrics::Manager& manager,
                                     std::string_view bundle_version) {
  // The set is registered as a local and moved into GlobalMetric only when registration succeeds,
  // so a failed registration leaves GlobalMetric as it was.
  GlobalMetrics set;
  if (auto err =
          manager.RegisterLabeledStruct(set, {{"bundle_version", std::string(bundle_version)}})) {
    return err;
  }
  GlobalMetric = std::move(set);
  return {};
}

}  // namespace zendor::metrics
