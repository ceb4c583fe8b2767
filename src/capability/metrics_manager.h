#pragma once

#include <memory>

#include "kit/metrics/manager.h"

namespace zendor::capability {

// The process's metrics manager: service name TARVIX_CAPABILITY_NAME and the
// constant labels agent_id, company_id, capability and capability_version from
// the environment (empty when unset).
std::shared_ptr<kit::metrics::Manager> NewMetricsManager();

}  // namespace zendor::capability
