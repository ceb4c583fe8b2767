#pragma once

#include <string>

namespace zendor::kit::netaddr {

// A link-layer address (a MAC or another), any number of bytes.
struct HardwareAddr {
  std::string Bytes;

  // Colon-separated lowercase hex pairs, as 00:1a:2b:3c:4d:5e.
  std::string String() const;
  friend bool operator==(const HardwareAddr&, const HardwareAddr&) = default;
};

}  // namespace zendor::kit::netaddr
