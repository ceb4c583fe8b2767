#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zendor::socket {

struct DiscoveredDevice {
  std::string Name;
  std::string Address;
  std::string SysObjectId;
  std::string Group;
  std::string CredentialName;
};

// One progress update of a requested discovery; the devices are those found
// since the previous update.
struct DiscoResult {
  std::string Id;
  bool Complete = false;
  bool Cancelled = false;
  std::int64_t NumAddresses = 0;
  std::int64_t NumDiscovered = 0;
  std::int64_t NumUnused = 0;
  std::vector<DiscoveredDevice> DiscoveredDevices;
  std::vector<std::string> Errors;
};

}  // namespace zendor::socket
