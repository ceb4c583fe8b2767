#include "config/bundle/call_pool.h"

namespace zendor::config {

kit::runtime::BlockingPool& BundleCallPool() {
  // One query and one download at a time.
  static auto* const pool = new kit::runtime::BlockingPool("bundle", 2);
  return *pool;
}

}  // namespace zendor::config
