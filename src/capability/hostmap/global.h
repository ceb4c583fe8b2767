#pragma once

#include <memory>

#include "lib/kit/runtime/blocking_pool.h"
#include "lib/kit/runtime/context.h"
#include "logger/logger.h"

namespace zendor::capability::hostmap {

class ReliableHostMap;
class ReliableDialer;

// Makes the process's host map with this logger, its refresh bound to ctx
// (the process context), and its names and the dialer's looked up on lookups,
// which must outlive the process's connections; call once early in start-up,
// before any backend connection.
void SetupReliableTarvixDNS(const kit::runtime::Context& ctx, const logger::Logger& logger,
                            kit::runtime::BlockingPool& lookups);

// The process's host map: the built-in table with TARVIX_RELIABLE_DNS_EXTRA_HOSTS
// over it. Made on first need (with the default logger, a few lookup threads
// of its own and a warning when SetupReliableTarvixDNS did not come first;
// its refresh then ends with the process).
std::shared_ptr<ReliableHostMap> GlobalReliableHostMap();

// The process's dialer over the global map.
std::shared_ptr<const ReliableDialer> GlobalReliableDialer();

}  // namespace zendor::capability::hostmap
