#pragma once

#include <functional>
#include <optional>
#include <string>

#include "lib/kit/runtime/context.h"
#include "lib/kit/runtime/task_fwd.h"

namespace zendor::socket {

// An SNMP connection test as the remote operation asks for it; absent
// protocols and passphrases leave the device's defaults.
struct ConnectionTestRequest {
  std::string SnmpIp;
  std::string Timeout;
  std::string Version;
  std::string Community;
  std::uint32_t Port = 0;
  std::optional<std::string> Username;
  std::optional<std::string> AuthProtocol;
  std::optional<std::string> AuthPassphrase;
  std::optional<std::string> PrivProtocol;
  std::optional<std::string> PrivPassphrase;
};

// The test's outcome as an HTTP-style code (200, 400, 500) and its message.
struct ConnectionTestResult {
  int Code = 0;
  bool Success = false;
  std::string Message;
};

using ConnectionTester = std::function<kit::runtime::Task<ConnectionTestResult>(
    kit::runtime::Context ctx, ConnectionTestRequest request)>;

}  // namespace zendor::socket
