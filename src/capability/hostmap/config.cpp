/*
 * Reads the reliable-DNS settings from the environment, starting from the struct's defaults. An
 * unset or unparsable variable keeps its default value.
 */
#include "capability/hostmap/config.h"

#include "capability/env_parse.h"
#include "lib/kit/env/env.h"

namespace zendor::capability::hostmap {

ReliableHostmapConfig ReadReliableHostmapConfig() {
  ReliableHostmapConfig config;
  config.Enabled = GetBoolFromEnv("TARVIX_RELIABLE_DNS_ENABLED", true);
  config.InitialRefreshTimeout = GetDurationFromEnv(
      "TARVIX_RELIABLE_DNS_INITIAL_REFRESH_TIMEOUT", config.InitialRefreshTimeout);
  config.RefreshInterval =
      GetDurationFromEnv("TARVIX_RELIABLE_DNS_REFRESH_INTERVAL", config.RefreshInterval);
  config.RefreshTimeout =
      GetDurationFromEnv("TARVIX_RELIABLE_DNS_REFRESH_TIMEOUT", config.RefreshTimeout);
  // With the default five-minute interval, a timeout of five minutes or more becomes four minutes.
  // The check runs after both values are read, so lowering the interval also caps the timeout.
  if (config.RefreshTimeout >= config.RefreshInterval) {
    config.RefreshTimeout = config.RefreshInterval * 4 / 5;
  }
  config.Delay = GetDurationFromEnv("TARVIX_RELIABLE_DNS_DELAY", config.Delay);
  config.ResolveWorkers =
      static_cast<int>(GetIntFromEnv("TARVIX_RELIABLE_DNS_RESOLVE_WORKERS", config.ResolveWorkers));
  config.ExtraHosts = kit::env::Get("TARVIX_RELIABLE_DNS_EXTRA_HOSTS").value_or("");
  return config;
}

}  // namespace zendor::capability::hostmap
