#pragma once

#include <functional>

namespace zendor::snmp {

// Called once per packet a getter sends (resends included), per packet it
// receives, and per resend after a timeout. An empty hook is not called.
struct PacketHooks {
  std::function<void()> OnSent;
  std::function<void()> OnReceived;
  std::function<void()> OnRetry;
};

}  // namespace zendor::snmp
