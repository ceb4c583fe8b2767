#pragma once

#include <string>
#include <string_view>

namespace zendor::kit::netaddr {

// "host:port", or "[host]:port" for a host with a colon (IPv6); a host given
// in brackets already keeps them.
std::string JoinHostPort(std::string_view host, std::string_view port);

}  // namespace zendor::kit::netaddr
