#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "lib/kit/errors/error.h"

namespace zendor::kit::netaddr {

// "host:port", or "[host]:port" for a host with a colon (IPv6); a host given
// in brackets already keeps them.
std::string JoinHostPort(std::string_view host, std::string_view port);

// Host and port of "host:port" or "[ipv6]:port"; an error names what is
// wrong (no port, a stray bracket, an IPv6 host without brackets).
kit::errors::Result<std::pair<std::string, std::string>> SplitHostPort(std::string_view text);

// Host and port of "host:port" or "[v6]:port", never failing: a text
// without a port (a bare IPv6 address among them) is all host, with an
// empty port.
std::pair<std::string, std::string> SplitHostPortLenient(std::string_view text);

}  // namespace zendor::kit::netaddr
