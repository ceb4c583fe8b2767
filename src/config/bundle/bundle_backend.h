#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "config/agent.h"
#include "config/bundle/query_backoff.h"

namespace zendor::capability::hostmap {
class HTTPTransport;
}

namespace zendor::kit::runtime {
class Clock;
}

namespace zendor::config {

class DeviceProfileClient;
struct Config;

// A download attempt that receives no byte for this long fails, so that a
// silent host does not hold the start-up; the download client is made with
// it.
inline constexpr std::chrono::seconds kDownloadStallLimit{60};

// Bounds of one archive download. An answer larger than MaxBytes, or a
// transfer longer than Timeout, is a failed download.
struct DownloadLimits {
  std::size_t MaxBytes = std::size_t{256} << 20;
  std::chrono::seconds Timeout{600};
};

// What the backend's bundle calls take from the configuration, copied so
// that background tasks need not keep the configuration.
struct BundleBackend {
  std::shared_ptr<const DeviceProfileClient> Client;
  std::shared_ptr<const capability::hostmap::HTTPTransport> HTTPTransport;
  std::string AgentID;
  AgentCredentials Credentials;
  // Retries of one query; 0: no limit on the count.
  int Retries = 0;
  // Must outlive every task that uses it.
  const kit::runtime::Clock* Clock = nullptr;
  QueryBackoff::Random Random;
  DownloadLimits Limits;
};

// The configuration's clients, agent identity and retries, with clock, the
// process's random source and the default limits. clock must outlive every
// task that uses the backend.
BundleBackend BackendOf(const Config& cfg, const kit::runtime::Clock& clock);

}  // namespace zendor::config
