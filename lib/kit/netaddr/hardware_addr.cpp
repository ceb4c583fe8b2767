/*
 * Formats a hardware address as lowercase hex byte pairs separated by colons.
 */
#include "lib/kit/netaddr/hardware_addr.h"

namespace zendor::kit::netaddr {

std::string HardwareAddr::String() const {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(Bytes.size() * 3);
  for (unsigned char byte : Bytes) {
    // Only the first pair has no colon before it, so empty Bytes give an empty string.
    if (!text.empty()) text += ':';
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0xf];
  }
  return text;
}

}  // namespace zendor::kit::netaddr
