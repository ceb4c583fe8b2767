#pragma once

#include <cstdint>

#include "config/main/main_config.h"
#include "lib/kit/errors/error.h"

namespace zendor::config {

// The most addresses one cluster range may hold (an IPv4 /8): a scan walks
// every address of a range, so a larger one (an IPv6 /64) would never end.
inline constexpr uint64_t kMaxClusterRangeAddresses = uint64_t{1} << 24;

// Refuses a discovery block its scanners cannot run: with clusters, fewer
// than one worker; a cluster name that cannot be a plain file name in the
// persist directory (empty, a path separator, "..", a leading dot, a control
// character); a range of more than kMaxClusterRangeAddresses addresses.
kit::errors::Error CheckDiscovery(const Discovery& discovery);

}  // namespace zendor::config
