#include "cmd/outgoing_pools.h"

#include "lib/kit/runtime/io.h"

namespace zendor::cmd {

namespace {

kit::runtime::BlockingPool& Leaked(const char* kind, int threads) {
  return *new kit::runtime::BlockingPool(kind, threads);
}

}  // namespace

const OutgoingPools& Pools() {
  static const auto* const pools = new OutgoingPools{
      // One query and one download at a time.
      .Bundle = Leaked("bundle", 2),
      // Each discovery makes one call at a time.
      .DiscoveryStatus = Leaked("discovery status", 8),
      // Each device with interface metadata uploads one request at a time.
      .InterfaceMetadata = Leaked("interface metadata", 16),
      // One report at a time, in order.
      .ErrorReport = Leaked("error report", 1),
      // Lookups come from SNMP devices and pings of named hosts, dials and the
      // host map's refresh, which resolves with 16 workers. A hung name holds
      // one thread however many callers share it, so this many hung names hold
      // no other lookup. Never joined: the stop waits on no lookup.
      .NameLookup = Leaked("name lookup", 64),
      .Blocking = kit::runtime::Runtime::Process().Blocking(),
  };
  return *pools;
}

}  // namespace zendor::cmd
