/*
 * Converts IP addresses between network-order bytes and text with inet_ntop and inet_pton, with an
 * optional IPv6 zone after '%'.
 */
#include "lib/kit/netaddr/ip_addr.h"

#include <arpa/inet.h>

#include <array>

#include "lib/kit/gotext/quote.h"

namespace zendor::kit::netaddr {

namespace errors = kit::errors;

std::string IpAddr::String() const {
  if (Bytes.size() != 4 && Bytes.size() != 16) return "invalid IP";
  std::array<char, INET6_ADDRSTRLEN> text{};
  // The byte count picks the family, and a buffer of INET6_ADDRSTRLEN holds the text of either
  // family.
  const int family = Bytes.size() == 4 ? AF_INET : AF_INET6;
  if (inet_ntop(family, Bytes.data(), text.data(), text.size()) == nullptr) return "invalid IP";
  std::string out(text.data());
  if (!Zone.empty()) out += "%" + Zone;
  return out;
}

errors::Result<IpAddr> ParseIpAddr(std::string_view text) {
  const auto invalid = [&] {
    return tl::unexpected(errors::Errorf("invalid IP address {}", kit::gotext::Quote(text)));
  };
  // inet_pton reads C strings: an embedded NUL would hide a trailing part.
  if (text.find('\0') != std::string_view::npos) return invalid();
  // A zone marks the text as IPv6, so only text without '%' tries IPv4 first.
  const std::size_t percent = text.find('%');
  const std::string address(text.substr(0, percent));
  IpAddr ip;
  if (percent == std::string_view::npos) {
    ip.Bytes.resize(4);
    if (inet_pton(AF_INET, address.c_str(), ip.Bytes.data()) == 1) return ip;
  } else {
    // Everything after the first '%' is the zone, and "fe80::1%" with an empty zone fails.
    ip.Zone = text.substr(percent + 1);
    if (ip.Zone.empty()) return invalid();
  }
  ip.Bytes.resize(16);
  if (inet_pton(AF_INET6, address.c_str(), ip.Bytes.data()) == 1) return ip;
  return invalid();
}

}  // namespace zendor::kit::netaddr
