/*
 * Joins and splits host:port text, putting brackets around hosts that contain colons.
 * SplitHostPort is strict and returns an error built by AddrError for each malformed form.
 * SplitHostPortLenient never fails: a text without a port, a bare IPv6 address among them, is all
 * host.
 */
#include "lib/kit/netaddr/host_port.h"

namespace zendor::kit::netaddr {

namespace {

kit::errors::Error AddrError(std::string_view text, std::string_view why) {
  return kit::errors::Errorf("address {}: {}", text, why);
}

}  // namespace

std::string JoinHostPort(std::string_view host, std::string_view port) {
  const bool bracketed = host.starts_with('[') && host.ends_with(']');
  // A host with a colon and no brackets gets them, so "::1" and "80" give "[::1]:80"; a host
  // already in brackets is passed through unchanged.
  if (!bracketed && host.find(':') != std::string_view::npos) {
    return "[" + std::string(host) + "]:" + std::string(port);
  }
  return std::string(host) + ":" + std::string(port);
}

kit::errors::Result<std::pair<std::string, std::string>> SplitHostPort(std::string_view text) {
  // The last colon separates the port, so "a:b:80" splits at the colon before "80" and then fails
  // on the colon left in the host.
  std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos)
    return tl::unexpected(AddrError(text, "missing port in address"));
  std::string_view host;
  if (!text.empty() && text.front() == '[') {
    std::size_t close = text.find(']');
    if (close == std::string_view::npos)
      return tl::unexpected(AddrError(text, "missing ']' in address"));
    // Text that ends right after ']', such as "[::1]", has no port.
    if (close + 1 == text.size()) return tl::unexpected(AddrError(text, "missing port in address"));
    // The port colon must come right after ']': "[::1]::80" has its last colon further on and
    // gives too many colons, while "[::1]x:80" gives a missing port.
    if (close + 1 != colon) {
      return tl::unexpected(AddrError(
          text, text[close + 1] == ':' ? "too many colons in address" : "missing port in address"));
    }
    // Strips the brackets, so "[fe80::1%eth0]:80" gives the host "fe80::1%eth0".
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

std::pair<std::string, std::string> SplitHostPortLenient(std::string_view text) {
  if (text.starts_with('[')) {
    const auto close = text.find(']');
    if (close != std::string_view::npos) {
      std::string host(text.substr(1, close - 1));
      std::string_view rest = text.substr(close + 1);
      // After ']' comes either a colon and the port, or anything else, which is dropped and leaves
      // the port empty.
      if (rest.starts_with(':')) return {host, std::string(rest.substr(1))};
      return {host, ""};
    }
  }
  const auto colon = text.rfind(':');
  // More than one colon without brackets is a bare IPv6 address.
  if (colon == std::string_view::npos || text.find(':') != colon) {
    return {std::string(text), ""};
  }
  // A single colon: "example.com:443" splits into "example.com" and "443", and "host:" gives an
  // empty port.
  return {std::string(text.substr(0, colon)), std::string(text.substr(colon + 1))};
}

}  // namespace zendor::kit::netaddr
