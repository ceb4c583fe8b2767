/*
 * Parses and formats host-map text. The text is split into parts at ';' and then into addresses at
 * ','. Each address is made canonical with inet_pton and inet_ntop and filed under IPv4 or IPv6.
 * The helpers work on string_views into the caller's text, and strings are copied only for the
 * table.
 */
#include "capability/hostmap/host_map.h"

#include <arpa/inet.h>

#include <cstring>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "lib/kit/netaddr/host_port.h"

namespace zendor::capability::hostmap {
namespace {

std::string_view Trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  // Returns empty for all-blank input, where find_last_not_of would also fail.
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// Always returns at least one part: "" gives one empty part, and "a;;b" gives "a", "", "b";
// callers skip the empty ones.
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  while (true) {
    const auto at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

}  // namespace

// inet_pton needs a NUL-terminated string, hence the copy. When the text is neither family, is_v4
// is left untouched and the result is empty.
std::string CanonicalAddress(std::string_view text, bool* is_v4) {
  const std::string input(text);
  char out[INET6_ADDRSTRLEN] = {};
  in_addr v4{};
  if (inet_pton(AF_INET, input.c_str(), &v4) == 1) {
    *is_v4 = true;
    return inet_ntop(AF_INET, &v4, out, sizeof out);
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, input.c_str(), &v6) != 1) return {};
  if (IN6_IS_ADDR_V4MAPPED(&v6)) {
    std::memcpy(&v4, &v6.s6_addr[12], sizeof v4);
    *is_v4 = true;
    return inet_ntop(AF_INET, &v4, out, sizeof out);
  }
  *is_v4 = false;
  return inet_ntop(AF_INET6, &v6, out, sizeof out);
}

HostMap ParseHostMap(std::string_view text) {
  HostMap table;
  if (text.empty()) return table;
  for (std::string_view part : Split(text, ';')) {
    // Only the first colon splits host from addresses, so "h: 2001:db8::1" keeps the IPv6 address
    // whole.
    const auto colon = part.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string host(Trim(part.substr(0, colon)));
    if (host.empty()) continue;
    HostMapEntry entry{host, {}, {}};
    for (std::string_view piece : Split(part.substr(colon + 1), ',')) {
      bool is_v4 = false;
      std::string address = CanonicalAddress(Trim(piece), &is_v4);
      if (address.empty()) continue;
      (is_v4 ? entry.V4 : entry.V6).push_back(std::move(address));
    }
    if (entry.V4.empty() && entry.V6.empty()) {
      table.erase(host);
      continue;
    }
    table.insert_or_assign(host, std::move(entry));
  }
  return table;
}

std::string JoinHostOptionalPort(std::string_view address, std::string_view port) {
  if (port.empty()) return std::string(address);
  return kit::netaddr::JoinHostPort(address, port);
}

std::string FormatHostMap(const HostMap& table) {
  std::vector<std::string> entries;
  for (const auto& [host, entry] : table) {
    // Gives "host:{v4:[..] v6:[..]}" per entry, with the vectors printed by fmt/ranges.
    entries.push_back(fmt::format("{}:{{v4:{} v6:{}}}", host, entry.V4, entry.V6));
  }
  return fmt::format("map[{}]", fmt::join(entries, " "));
}

}  // namespace zendor::capability::hostmap
