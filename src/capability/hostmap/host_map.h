#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Known addresses of the backend's host names, kept for when the system's
// name service fails.
namespace zendor::capability::hostmap {

// The addresses of one host as address texts (IPv6 compressed, no brackets);
// every entry in a table holds at least one.
struct HostMapEntry {
  std::string Host;
  std::vector<std::string> V4;
  std::vector<std::string> V6;
};

// Host name to entry; names match exactly (case-sensitive, no trailing-dot
// folding).
using HostMap = std::map<std::string, HostMapEntry, std::less<>>;

// Reads "host: addr, addr; host: addr": parts split at ";", the host before
// the first ":", addresses split at ","; blanks trimmed. Parts without ":" or
// host, and pieces that are not addresses, are skipped; IPv4-mapped IPv6
// counts as IPv4; a host left without addresses is left out; a later part
// for a host replaces an earlier one.
HostMap ParseHostMap(std::string_view text);

// The seed table of the backend's host names.
HostMap BuiltinHostMap();

// "addr:port", "[v6]:port", or the address alone when port is empty.
std::string JoinHostOptionalPort(std::string_view address, std::string_view port);

// The address as canonical IPv4 text (mapped IPv6 folded) or compressed IPv6
// text; empty when it is neither.
std::string CanonicalAddress(std::string_view text, bool* is_v4);

// The table in one line, for debug logs.
std::string FormatHostMap(const HostMap& table);

}  // namespace zendor::capability::hostmap
