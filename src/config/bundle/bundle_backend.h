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
class BlockingPool;
class Clock;
}

namespace zendor::config {

class DeviceProfileClient;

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

// What the backend's bundle calls use, made by the program's start-up: the
// clients (a configuration holds none), the agent's identity and the query
// retries, held by value so that background tasks keep nothing else. A call
// without its client fails with "...: no client".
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
  // The threads of the query and download, and those of the local bundle's
  // read; both must outlive every task that uses them.
  kit::runtime::BlockingPool* Calls = nullptr;
  kit::runtime::BlockingPool* Files = nullptr;
};

}  // namespace zendor::config
