#pragma once

#include <string>

// The host agent's identity variables, read at each call so that a change at
// run time is seen; an unset variable reads as empty.
namespace zendor::capability {

std::string AgentID();       // TARVIX_AGENT_ID
std::string CompanyID();     // TARVIX_COMPANY_ID
std::string Name();          // TARVIX_CAPABILITY_NAME
std::string Version();       // TARVIX_CAPABILITY_VERSION
std::string Region();        // TARVIX_REGION
std::string ApiEmail();      // TARVIX_API_EMAIL

}  // namespace zendor::capability
