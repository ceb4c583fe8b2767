#include "disco/address_walk.h"

#include <arpa/inet.h>

namespace zendor::disco {

AddressWalk::AddressWalk(const config::AddressPrefix& prefix)
    : prefix_(prefix), current_(prefix.Address), width_(prefix.IPv6 ? 16 : 4) {}

std::optional<std::string> AddressWalk::Next() {
  if (done_ || !InPrefix()) return std::nullopt;
  char text[INET6_ADDRSTRLEN];
  inet_ntop(prefix_.IPv6 ? AF_INET6 : AF_INET, current_.data(), text, sizeof text);
  // Step to the next address; a carry out of the first byte is the top.
  int i = width_ - 1;
  while (i >= 0 && ++current_[i] == 0) --i;
  done_ = i < 0;
  return std::string(text);
}

bool AddressWalk::InPrefix() const {
  int bits = prefix_.Bits;
  for (int i = 0; bits > 0; ++i, bits -= 8) {
    std::uint8_t mask = bits >= 8 ? 0xff : static_cast<std::uint8_t>(0xff << (8 - bits));
    if ((current_[i] & mask) != (prefix_.Address[i] & mask)) return false;
  }
  return true;
}

}  // namespace zendor::disco
