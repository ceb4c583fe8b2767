#include "capability/metrics_manager.h"

#include "kit/env/env.h"

namespace zendor::capability {

std::shared_ptr<kit::metrics::Manager> NewMetricsManager() {
  auto env = [](const char* name) { return kit::env::Get(name).value_or(""); };
  kit::metrics::Labels labels{
      {"agent_id", env("TARVIX_AGENT_ID")},
      {"company_id", env("TARVIX_COMPANY_ID")},
      {"capability", env("TARVIX_CAPABILITY_NAME")},
      {"capability_version", env("TARVIX_CAPABILITY_VERSION")},
  };
  return kit::metrics::NewManager(
      {kit::metrics::WithServiceName(env("TARVIX_CAPABILITY_NAME")), kit::metrics::WithLabels(labels)});
}

}  // namespace zendor::capability
