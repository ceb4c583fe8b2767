/*
 * Builds each exporter worker's request interceptor from its settings, and derives the backend's
 * endpoint and API domain. The InfluxDB overload reads the agent id once, when it is built. The
 * backend overload passes AgentID itself rather than its result, so the id is read at each
 * request.
 */
#include "config/export/export_interceptors.h"

#include <utility>
#include <vector>

#include <fmt/format.h>

#include "capability/environment.h"
#include "config/endpoint.h"
#include "influx/interceptors.h"
#include "logger/process.h"
#include "version/user_agent.h"

namespace zendor::config {

std::shared_ptr<const influx::Interceptor> Interceptor(const Influx& settings, int worker) {
  // The header interceptor takes a vector of name and secret pairs, so the settings' header map is
  // copied into one.
  const std::vector<std::pair<std::string, kit::secret::Secret>> headers(settings.Headers.begin(),
                                                                          settings.Headers.end());
  return influx::NewHeaderInterceptor(headers, worker, version::UserAgent(),
                                      capability::AgentID());
}

std::shared_ptr<const influx::Interceptor> Interceptor(const Tarvix& settings, int worker) {
  // The credentials go in the order email, token, company id, user id, and settings left unset are
  // passed as empty.
  return influx::NewTarvixInterceptor(
      Endpoint(settings),
      {settings.Email.Value(), settings.Token, settings.CompanyID.Value(), settings.UserID.Value()},
      worker, version::UserAgent(), capability::AgentID, *logger::GetLogger());
}

std::string Endpoint(const Tarvix& settings) {
  // A non-empty URL setting is used as given, and the region is then never consulted.
  if (!settings.URL.Value().empty()) return settings.URL.Value();
  return fmt::format("https://api.{}/tmetrics/v202207/metrics", Domain(settings));
}

std::string Domain(const Tarvix& settings) {
  const std::string& region = settings.Region.Value();
  // An empty region setting falls back to capability::Region(). The test shows
  // TARVIX_REGION=EU-Central giving the eu API host.
  return GetEndpointDomain(region.empty() ? capability::Region() : region);
}

}  // namespace zendor::config
