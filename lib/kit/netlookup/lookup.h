#pragma once

#include <sys/socket.h>

#include <string>
#include <string_view>
#include <vector>

#include "lib/kit/errors/error.h"

namespace zendor::kit::netlookup {

// One address from the system resolver, with the port that was asked for.
struct Address {
  sockaddr_storage Storage{};
  socklen_t Length = 0;

  int Family() const { return Storage.ss_family; }
  const sockaddr* Get() const { return reinterpret_cast<const sockaddr*>(&Storage); }
  // The numeric host: dotted IPv4 or compressed IPv6, without port or brackets.
  std::string Text() const;
};

// The system resolver (getaddrinfo) for stream sockets: the addresses of host
// in the resolver's order, each once. family is AF_UNSPEC, AF_INET or
// AF_INET6; port may be empty; flags go to getaddrinfo (AI_NUMERICHOST: no
// name service is asked). Blocking: call it through RunBlocking, or
// SharedLookup. Fails with "lookup <host>: <reason>".
errors::Result<std::vector<Address>> LookupHost(std::string_view host, std::string_view port = {},
                                                int family = AF_UNSPEC, int flags = 0);

}  // namespace zendor::kit::netlookup
