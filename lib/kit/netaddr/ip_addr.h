#pragma once

#include <string>
#include <string_view>

#include "lib/kit/errors/error.h"

namespace zendor::kit::netaddr {

// An IPv4 or IPv6 address; only IPv6 addresses carry a zone.
struct IpAddr {
  // Network order: 4 bytes for IPv4, 16 for IPv6 (IPv4-mapped ones included).
  std::string Bytes;
  // Empty when there is none.
  std::string Zone;

  // Dotted decimal, or the compressed IPv6 form with "%" and the zone;
  // "invalid IP" for a byte count other than 4 or 16.
  std::string String() const;
  friend bool operator==(const IpAddr&, const IpAddr&) = default;
};

// Dotted decimal without leading zeros, or IPv6 (an IPv4 tail and a "%zone"
// allowed); anything else fails with "invalid IP address <quoted text>".
kit::errors::Result<IpAddr> ParseIpAddr(std::string_view text);

}  // namespace zendor::kit::netaddr
