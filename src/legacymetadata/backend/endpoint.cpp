#include "legacymetadata/backend/endpoint.h"

#include <fmt/format.h>

#include "config/endpoint.h"
#include "lib/kit/env/env.h"

namespace zendor::legacymetadata::backend {

std::string APIBaseURL() {
  return fmt::format("https://api.{}",
                     config::GetEndpointDomain(kit::env::Get("TARVIX_REGION").value_or("")));
}

}  // namespace zendor::legacymetadata::backend
