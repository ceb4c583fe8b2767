/*
 * Builds the bundle backend from a configuration's clients, agent identity and retry count, with
 * the default random source and limits; Calls and Files stay null for start-up to fill.
 */
#include "config/bundle/bundle_backend.h"

#include "config/main/main_config.h"

namespace zendor::config {

BundleBackend BackendOf(const Config& cfg, const kit::runtime::Clock& clock) {
  return BundleBackend{.Client = cfg.DeviceProfileClient,
                       .HTTPTransport = cfg.HTTPTransport,
                       .AgentID = cfg.Agent.ID,
                       .Credentials = cfg.Agent.Credentials,
                       .Retries = cfg.Config.Retries,
                       .Clock = &clock,
                       .Random = DefaultRandom(),
                       .Limits = {}};
}

}  // namespace zendor::config
