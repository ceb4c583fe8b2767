/*
 * Picks the backend credential pair from configuration, falling back to the environment.
 */
#include "zendor/api_creds.h"

#include "config/main/main_config.h"
#include "lib/kit/env/env.h"

namespace zendor::zendor {

std::pair<kit::secret::Secret, kit::secret::Secret> FindTarvixApiCreds(const config::Config& cfg) {
  if (cfg.Export.Tarvix) return {cfg.Export.Tarvix->Email, cfg.Export.Tarvix->Token};
  const config::DiscoControlEndpoint& endpoint = cfg.ControlEndpoint;
  // Both must be non-empty; if only one is set, the environment pair is used instead.
  if (!endpoint.Email.Value().empty() && !endpoint.Token.Value().empty()) {
    return {endpoint.Email, endpoint.Token};
  }
  // Unset variables give empty secrets, not an error.
  return {kit::secret::Secret(kit::env::Get("TARVIX_API_EMAIL").value_or("")),
          kit::secret::Secret(kit::env::Get("TARVIX_API_TOKEN").value_or(""))};
}

}  // namespace zendor::zendor
