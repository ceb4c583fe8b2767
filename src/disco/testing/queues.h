#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "config/device.h"
#include "disco/types.h"

namespace zendor::disco {

// The found devices waiting in the queue now, ordered by host.
inline std::vector<std::shared_ptr<config::Device>> DrainFound(const DiscoveredQueue& queue) {
  std::vector<std::shared_ptr<config::Device>> found;
  while (auto device = queue.TryReceive()) found.push_back(*device);
  std::sort(found.begin(), found.end(), [](auto& a, auto& b) { return a->Host < b->Host; });
  return found;
}

// The undiscovered addresses waiting in the queue now, sorted.
inline std::vector<std::string> DrainUndiscovered(const UndiscoveredQueue& queue) {
  std::vector<std::string> addresses;
  while (auto address = queue.TryReceive()) addresses.push_back(address->Addr);
  std::sort(addresses.begin(), addresses.end());
  return addresses;
}

}  // namespace zendor::disco
