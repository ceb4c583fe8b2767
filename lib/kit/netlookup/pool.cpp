#include "lib/kit/netlookup/pool.h"

namespace zendor::kit::netlookup {

runtime::BlockingPool& LookupPool() {
  // Lookups come from pings of named hosts, dials and the host map's refresh.
  static auto* const pool = new runtime::BlockingPool("name lookup", 8);
  return *pool;
}

}  // namespace zendor::kit::netlookup
