#include "lib/kit/netlookup/pool.h"

namespace zendor::kit::netlookup {

runtime::BlockingPool& LookupPool() {
  // Lookups come from pings of named hosts, dials and the host map's refresh,
  // which resolves with 16 workers.
  static auto* const pool = new runtime::BlockingPool("name lookup", 16);
  return *pool;
}

}  // namespace zendor::kit::netlookup
