#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "influx/http.h"
#include "lib/kit/secret/secret.h"
#include "logger/logger.h"

namespace zendor::influx {

// The interceptor of InfluxDB worker `worker`: the configured headers with
// "User-Agent" = user_agent, "X-QV-Agent-ID" = agent_id unless configured
// with a non-empty value, and "X-Tv-Device-Shard" = worker.
std::shared_ptr<const Interceptor> NewHeaderInterceptor(
    const std::vector<std::pair<std::string, kit::secret::Secret>>& configured, int worker,
    const std::string& user_agent, const std::string& agent_id);

// What a backend worker authenticates with.
struct TarvixCredentials {
  std::string Email;
  kit::secret::Secret Token;
  std::string CompanyID;
  std::string UserID;
};

// The interceptor of backend worker `worker`: every request goes to endpoint
// exactly, with the backend's headers; agent_id is read at each request. An
// endpoint that does not parse is logged and reported, and every request of
// the worker then fails. A plain-http endpoint on a host other than loopback
// is warned about, as the token would travel in clear.
std::shared_ptr<const Interceptor> NewTarvixInterceptor(std::string_view endpoint,
                                                        TarvixCredentials credentials, int worker,
                                                        std::string user_agent,
                                                        std::function<std::string()> agent_id,
                                                        const logger::Logger& log);

}  // namespace zendor::influx
