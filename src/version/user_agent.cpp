/*
 * Builds the User-Agent string from the fixed build version and one environment variable.
 */
#include "version/user_agent.h"

#include <fmt/format.h>

#include "lib/kit/env/env.h"
#include "version/version.h"

namespace zendor::version {

std::string UserAgent() {
  std::string agent = fmt::format("zendor/{}", BuildVersion);
  // value_or folds an unset variable into the empty case.
  const std::string host_agent = kit::env::Get("TARVIX_AGENT_VERSION").value_or("");
  if (host_agent.empty()) return agent;
  return fmt::format("{} dravin/{}", agent, host_agent);
}

}  // namespace zendor::version
