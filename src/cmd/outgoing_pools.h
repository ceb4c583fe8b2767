#pragma once

#include "lib/kit/runtime/blocking_pool.h"

namespace zendor::cmd {

// The threads of the kinds of blocking call that the clients built here
// make, so that a host that hangs holds only the calls of its kind; what
// shares threads is read in this one table. Each writer worker of an export
// destination makes its own, as it is made per destination.
struct OutgoingPools {
  kit::runtime::BlockingPool& Bundle;
  kit::runtime::BlockingPool& DiscoveryStatus;
  kit::runtime::BlockingPool& InterfaceMetadata;
  kit::runtime::BlockingPool& ErrorReport;
  kit::runtime::BlockingPool& NameLookup;
  // The runtime's, started and stopped with it: file walks, profiling,
  // diagnose archives, the host agent's stop.
  kit::runtime::BlockingPool& Blocking;
};

// The program's pools, made at the first call and never destroyed: a call
// may still run on one as the process exits.
const OutgoingPools& Pools();

}  // namespace zendor::cmd
