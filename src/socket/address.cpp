#include "socket/address.h"

#include <netdb.h>

#include <array>
#include <charconv>
#include <string>

#include "lib/kit/netaddr/host_port.h"

namespace zendor::socket {

namespace errors = kit::errors;

errors::Result<int> LookupPort(std::string_view text) {
  // Empty means any free port, as for every listener.
  if (text.empty()) return 0;
  int port = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  // The whole text must be consumed, or it is looked up as a service name. from_chars accepts a
  // minus sign, so "-1" reaches the range check and fails there, as "99999" does.
  if (ec == std::errc() && end == text.data() + text.size()) {
    if (port < 0 || port > 65535) return tl::unexpected(errors::Errorf("invalid port {}", text));
    return port;
  }
  std::string name(text);
  servent entry{};
  servent* found = nullptr;
  std::array<char, 1024> buffer{};
  if (getservbyname_r(name.c_str(), "tcp", &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr) {
    // s_port is stored in network byte order.
    return ntohs(static_cast<std::uint16_t>(found->s_port));
  }
  return tl::unexpected(errors::Errorf("unknown port tcp/{}", text));
}

errors::Result<Address> ParseAddress(std::string_view text) {
  if (text.find(':') == std::string_view::npos) {
    // Any port failure, an out-of-range number included, falls back to a unix path: "99999"
    // becomes a socket file of that name.
    if (auto port = LookupPort(text)) return Address{"tcp", "127.0.0.1:" + std::to_string(*port)};
    return Address{"unix", std::string(text)};
  }
  auto split = kit::netaddr::SplitHostPort(text);
  if (!split) return tl::unexpected(split.error());
  auto [host, port] = *split;
  // Only the host is filled in. The port is passed on unresolved, so "localhost:http" keeps its
  // service name.
  if (host.empty()) host = "127.0.0.1";
  return Address{"tcp", kit::netaddr::JoinHostPort(host, port)};
}

}  // namespace zendor::socket
