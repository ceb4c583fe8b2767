#pragma once

#include <string>
#include <string_view>

#include "lib/kit/errors/error.h"

namespace zendor::legacymetadata::api {

// One interface address; JSON {"address", "netmask"}.
struct IPAddr {
  std::string Address;
  std::string Netmask;

  // Takes an address with a prefix length: Address becomes the address itself
  // (not the network) in canonical form, Netmask the mask, dotted for IPv4 and
  // lower-case hexadecimal without separators for IPv6. On error "invalid CIDR
  // address: <text>" the record is left as it was.
  kit::errors::Error SetFromCidr(std::string_view cidr);

  friend bool operator==(const IPAddr&, const IPAddr&) = default;
};

}  // namespace zendor::legacymetadata::api
