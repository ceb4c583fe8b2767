#include "config/bundle/bundle_backend.h"

#include "config/main/main_config.h"

namespace zendor::config {

BundleBackend BackendOf(const Config& cfg) {
  return BundleBackend{.Client = cfg.DeviceProfileClient,
                       .HTTPTransport = cfg.HTTPTransport,
                       .AgentID = cfg.Agent.ID,
                       .Credentials = cfg.Agent.Credentials,
                       .Retries = cfg.Config.Retries,
                       .Clock = cfg.Config.Clock,
                       .Random = DefaultRandom(),
                       .Limits = {}};
}

}  // namespace zendor::config
