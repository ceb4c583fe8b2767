#include "lib/kit/netlookup/pool.h"

namespace zendor::kit::netlookup {

runtime::BlockingPool& LookupPool() {
  // Lookups come from SNMP devices and pings of named hosts, dials and the
  // host map's refresh, which resolves with 16 workers. A hung name holds one
  // thread however many callers share it, so this many hung names hold no
  // other lookup. Never joined: the stop waits on no lookup.
  static auto* const pool = new runtime::BlockingPool("name lookup", 64);
  return *pool;
}

}  // namespace zendor::kit::netlookup
