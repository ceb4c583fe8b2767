/*
 * Parses "address/prefix" text into an IPAddr. Both fields are written only after the address and
 * a prefix length within its family's width have parsed, so a failure leaves the record untouched.
 */
#include "legacymetadata/api/ip_addr.h"

#include <fmt/format.h>

#include "legacymetadata/api/ip.h"

namespace zendor::legacymetadata::api {

namespace {

// Digits only, no sign, within 0..limit.
bool ParsePrefixLength(std::string_view text, int limit, int& out) {
  if (text.empty()) return false;
  int n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
    // Checking after each digit keeps n from overflowing on long digit strings; leading zeros such
    // as "024" still pass.
    if (n > limit) return false;
  }
  out = n;
  return true;
}

}  // namespace

kit::errors::Error IPAddr::SetFromCidr(std::string_view cidr) {
  auto invalid = [&] { return kit::errors::Errorf("invalid CIDR address: {}", cidr); };
  auto slash = cidr.find('/');
  if (slash == std::string_view::npos) return invalid();
  auto ip = ParseIP(cidr.substr(0, slash));
  int ones = 0;
  if (!ip || !ParsePrefixLength(cidr.substr(slash + 1), static_cast<int>(ip->size() * 8), ones)) {
    return invalid();
  }
  std::string mask = CIDRMask(ones, static_cast<int>(ip->size()));
  Address = IPText(*ip);
  Netmask = mask.size() == 4 ? IPText(mask) : HexBytes(mask);
  return {};
}

}  // namespace zendor::legacymetadata::api
