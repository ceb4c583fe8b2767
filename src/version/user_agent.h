#pragma once

#include <string>

namespace zendor::version {

// The User-Agent of outgoing HTTP requests: "zendor/<build version>",
// followed by " dravin/<version>" when TARVIX_AGENT_VERSION is set and not
// empty.
std::string UserAgent();

}  // namespace zendor::version
