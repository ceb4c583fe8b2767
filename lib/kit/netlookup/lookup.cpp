/*
 * Wraps getaddrinfo for stream sockets and copies each distinct result into an Address that holds
 * its own sockaddr bytes. Text turns an Address back into numeric host text with getnameinfo.
 */
#include "lib/kit/netlookup/lookup.h"

#include <netdb.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace zendor::kit::netlookup {

std::string Address::Text() const {
  char text[NI_MAXHOST] = {};
  // NI_NUMERICHOST asks only for the numeric form, so no name service is asked, and any failure
  // gives an empty string.
  if (getnameinfo(Get(), Length, text, sizeof text, nullptr, 0, NI_NUMERICHOST) != 0) return "";
  return text;
}

errors::Result<std::vector<Address>> LookupHost(std::string_view host, std::string_view port,
                                                int family, int flags) {
  addrinfo hints{};
  hints.ai_family = family;
  hints.ai_flags = flags;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string host_text(host);
  const std::string port_text(port);
  // An empty port is passed as null, so getaddrinfo resolves the host alone.
  const int rc = getaddrinfo(host_text.c_str(), port_text.empty() ? nullptr : port_text.c_str(),
                             &hints, &found);
  if (rc != 0) return tl::unexpected(errors::Errorf("lookup {}: {}", host, gai_strerror(rc)));
  // From here on, the list is freed on every return.
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owned(found, freeaddrinfo);
  std::vector<Address> addresses;
  for (const addrinfo* at = found; at != nullptr; at = at->ai_next) {
    // An address longer than sockaddr_storage cannot be copied whole, so it is skipped.
    if (at->ai_addrlen > sizeof(sockaddr_storage)) continue;
    Address address;
    std::memcpy(&address.Storage, at->ai_addr, at->ai_addrlen);
    address.Length = at->ai_addrlen;
    // The resolver may list the same address more than once; byte-equal copies are kept once, in
    // first-seen order.
    const bool seen = std::any_of(addresses.begin(), addresses.end(), [&](const Address& other) {
      return other.Length == address.Length &&
             std::memcmp(&other.Storage, &address.Storage, address.Length) == 0;
    });
    if (!seen) addresses.push_back(address);
  }
  // A list whose every entry was skipped also fails.
  if (addresses.empty()) return tl::unexpected(errors::Errorf("lookup {}: no addresses", host));
  return addresses;
}

}  // namespace zendor::kit::netlookup
