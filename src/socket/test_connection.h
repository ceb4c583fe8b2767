#pragma once

#include <string>

#include "lib/kit/errors/error.h"
#include "lib/kit/runtime/blocking_pool.h"
#include "lib/kit/runtime/clock.h"
#include "lib/kit/runtime/context.h"
#include "lib/kit/runtime/task_fwd.h"

namespace zendor::socket {

// An SNMP connection test as a local tool or the host agent asks for it.
// Absent texts read as empty.
struct TestConnectionRequest {
  std::string snmp_ip;
  std::string version;  // "1", "2c" or "3"
  std::string community;
  long long port = 0;
  std::string timeout;  // duration text; empty means 5 s
  std::string username;
  std::string auth_protocol;
  std::string auth_passphrase;
  std::string priv_protocol;
  std::string priv_passphrase;
};

struct TestConnectionResult {
  bool success = false;
  std::string message;
  int code = 200;  // 400 for a bad request, 200 for every outcome of contacting the device
};

// Reads a request from its JSON text; the error is the decoder's message.
kit::errors::Result<TestConnectionRequest> DecodeTestConnectionRequest(const std::string& json);

// Checks the request, then fetches sysObjectID.0 once, without retries, a
// named device looked up on lookups.
kit::runtime::Task<TestConnectionResult> TestConnectionCoreLogic(
    kit::runtime::BlockingPool& lookups, kit::runtime::Context ctx, TestConnectionRequest request,
    const kit::runtime::Clock& clock = kit::runtime::RealClock());

// {"success":...,"message":...} and a line feed.
std::string TestConnectionResponseJson(bool success, const std::string& message);

}  // namespace zendor::socket
