#include "socket/address.h"

#include <netdb.h>

#include <array>
#include <charconv>
#include <string>

#include "lib/kit/netaddr/host_port.h"

namespace zendor::socket {

namespace errors = kit::errors;

namespace {

errors::Error AddrError(std::string_view text, std::string_view why) {
  return errors::Errorf("address {}: {}", text, why);
}

}  // namespace

errors::Result<int> LookupPort(std::string_view text) {
  // Empty means any free port, as for every listener.
  if (text.empty()) return 0;
  int port = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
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
    return ntohs(static_cast<std::uint16_t>(found->s_port));
  }
  return tl::unexpected(errors::Errorf("unknown port tcp/{}", text));
}

errors::Result<std::pair<std::string, std::string>> SplitHostPort(std::string_view text) {
  std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos)
    return tl::unexpected(AddrError(text, "missing port in address"));
  std::string_view host;
  if (!text.empty() && text.front() == '[') {
    std::size_t close = text.find(']');
    if (close == std::string_view::npos)
      return tl::unexpected(AddrError(text, "missing ']' in address"));
    if (close + 1 == text.size()) return tl::unexpected(AddrError(text, "missing port in address"));
    if (close + 1 != colon) {
      return tl::unexpected(AddrError(
          text, text[close + 1] == ':' ? "too many colons in address" : "missing port in address"));
    }
    host = text.substr(1, close - 1);
    if (host.find_first_of("[]") != std::string_view::npos) {
      return tl::unexpected(AddrError(text, "unexpected '[' in address"));
    }
  } else {
    host = text.substr(0, colon);
    if (host.find(':') != std::string_view::npos) {
      return tl::unexpected(AddrError(text, "too many colons in address"));
    }
    if (host.find_first_of("[]") != std::string_view::npos) {
      return tl::unexpected(AddrError(text, "unexpected '[' or ']' in address"));
    }
  }
  std::string_view port = text.substr(colon + 1);
  if (port.find_first_of("[]") != std::string_view::npos) {
    return tl::unexpected(AddrError(text, "unexpected ']' in address"));
  }
  return std::pair{std::string(host), std::string(port)};
}

errors::Result<Address> ParseAddress(std::string_view text) {
  if (text.find(':') == std::string_view::npos) {
    if (auto port = LookupPort(text)) return Address{"tcp", "127.0.0.1:" + std::to_string(*port)};
    return Address{"unix", std::string(text)};
  }
  auto split = SplitHostPort(text);
  if (!split) return tl::unexpected(split.error());
  auto [host, port] = *split;
  if (host.empty()) host = "127.0.0.1";
  return Address{"tcp", kit::netaddr::JoinHostPort(host, port)};
}

}  // namespace zendor::socket
