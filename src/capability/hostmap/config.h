#pragma once

#include <chrono>
#include <string>

namespace zendor::capability::hostmap {

struct ReliableHostmapConfig {
  bool Enabled = true;
  std::chrono::nanoseconds InitialRefreshTimeout = std::chrono::seconds(30);
  std::chrono::nanoseconds RefreshInterval = std::chrono::minutes(5);
  std::chrono::nanoseconds RefreshTimeout = std::chrono::minutes(4);
  std::chrono::nanoseconds Delay = std::chrono::milliseconds(300);
  int ResolveWorkers = 16;
  std::string ExtraHosts;
};

// From the TARVIX_RELIABLE_DNS_* variables; a refresh timeout not below the
// interval becomes four fifths of the interval.
ReliableHostmapConfig ReadReliableHostmapConfig();

}  // namespace zendor::capability::hostmap
