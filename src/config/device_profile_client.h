#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/agent.h"
#include "lib/kit/errors/error.h"
#include "lib/kit/runtime/context.h"

// The client of the backend's device-profile service.
namespace zendor::config {

// The backend's answer: the bundle version to run and where to fetch it.
struct DeviceProfileConfig {
  std::string Version;
  std::vector<std::string> DownloadURLs;

  bool operator==(const DeviceProfileConfig&) const = default;
};

class DeviceProfileClient {
 public:
  // A TLS channel to address ("host:port") through the reliable-DNS target,
  // trusting the shared CA pool (the system roots without one). Does not
  // connect.
  static kit::errors::Result<std::shared_ptr<const DeviceProfileClient>> New(
      std::string_view address);

  ~DeviceProfileClient();
  DeviceProfileClient(const DeviceProfileClient&) = delete;
  DeviceProfileClient& operator=(const DeviceProfileClient&) = delete;

  // Asks which bundle the agent runs, sending the credentials as the call
  // metadata "X-QV-Auth-Email" and "X-QV-Auth-API-Token". A missing profile
  // or release gives the empty version and no URLs. Failures read "rpc error:
  // code = <name> desc = <message>"; when ctx ends first the description is
  // ctx's error, kept as the cause. Blocks: run it with RunBlocking.
  kit::errors::Result<DeviceProfileConfig> GetAgentDeviceProfile(
      const kit::runtime::Context& ctx, const std::string& agent_id,
      const AgentCredentials& credentials) const;

 private:
  struct Impl;
  explicit DeviceProfileClient(std::unique_ptr<Impl> impl);

  std::unique_ptr<Impl> impl_;
};

}  // namespace zendor::config
