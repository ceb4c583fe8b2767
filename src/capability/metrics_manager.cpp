/*
 * Builds the process's metrics manager, naming the service after the capability and attaching the
 * agent, company, capability name and version as constant labels.
 */
#include "capability/metrics_manager.h"

#include "capability/environment.h"

namespace zendor::capability {

std::shared_ptr<kit::metrics::Manager> NewMetricsManager() {
  kit::metrics::Labels labels{
      {"agent_id", AgentID()},
      {"company_id", CompanyID()},
      {"capability", Name()},
      {"capability_version", Version()},
  };
  return kit::metrics::NewManager(
      {kit::metrics::WithServiceName(Name()), kit::metrics::WithLabels(labels)});
}

}  // namespace zendor::capability
