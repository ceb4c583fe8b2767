/*
 * Validates a decoded discovery block. With no clusters it accepts anything. Otherwise it requires
 * at least one worker, checks that each cluster name can stand as a plain file name, and caps each
 * range's address count. It returns the first failure in cluster order, or an empty error.
 */
#include "config/main/discovery_checks.h"

#include <string_view>

#include "lib/kit/gotext/quote.h"

namespace zendor::config {

namespace errors = kit::errors;

namespace {

// Why name cannot be the base of a file name, or empty.
std::string_view FileNameFault(std::string_view name) {
  // The empty check comes first because front() below needs at least one character.
  if (name.empty()) return "is empty";
  if (name.find('/') != std::string_view::npos) return "contains a path separator";
  if (name.find("..") != std::string_view::npos) return "contains \"..\"";
  if (name.front() == '.') return "starts with a dot";
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7f) return "contains a control character";
  }
  return {};
}

bool TooLarge(const AddressPrefix& prefix) {
  int host_bits = (prefix.IPv6 ? 128 : 32) - prefix.Bits;
  // Host bits of 64 or more are refused before the shift, which would be undefined at 64. An IPv4
  // /8 has 24 host bits, 2^24 addresses, exactly the limit, so it passes; a /7 has 2^25 and is
  // refused.
  return host_bits >= 64 || (uint64_t{1} << host_bits) > kMaxClusterRangeAddresses;
}

}  // namespace

errors::Error CheckDiscovery(const Discovery& discovery) {
  if (discovery.Cluster.Items.empty()) return {};
  if (discovery.Workers < 1) {
    return errors::Errorf("discovery: workers must be at least 1, got {}", discovery.Workers);
  }
  for (const auto& cluster : discovery.Cluster.Items) {
    std::string_view fault = FileNameFault(cluster->Name);
    if (!fault.empty()) {
      return errors::Errorf("invalid discovery cluster name {}: {}",
                            kit::gotext::Quote(cluster->Name), fault);
    }
    for (const AddressPrefix& range : cluster->Range) {
      if (TooLarge(range)) {
        return errors::Errorf("discovery cluster {}: range {} holds more than {} addresses",
                              kit::gotext::Quote(cluster->Name), range.Text,
                              kMaxClusterRangeAddresses);
      }
    }
  }
  return {};
}

}  // namespace zendor::config
