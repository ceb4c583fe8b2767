#include "lib/kit/netaddr/host_port.h"

namespace zendor::kit::netaddr {

std::string JoinHostPort(std::string_view host, std::string_view port) {
  const bool bracketed = host.starts_with('[') && host.ends_with(']');
  if (!bracketed && host.find(':') != std::string_view::npos) {
    return "[" + std::string(host) + "]:" + std::string(port);
  }
  return std::string(host) + ":" + std::string(port);
}

}  // namespace zendor::kit::netaddr
