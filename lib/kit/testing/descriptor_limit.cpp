#include "lib/kit/testing/descriptor_limit.h"

#include <unistd.h>

namespace zendor::kit::testing {

NoSpareDescriptors::NoSpareDescriptors() {
  if (::getrlimit(RLIMIT_NOFILE, &saved_) != 0) return;
  const int lowest_free = ::dup(0);
  if (lowest_free < 0) return;
  ::close(lowest_free);
  rlimit none = saved_;
  none.rlim_cur = static_cast<rlim_t>(lowest_free);
  holds_ = ::setrlimit(RLIMIT_NOFILE, &none) == 0;
}

void NoSpareDescriptors::Restore() {
  if (holds_) ::setrlimit(RLIMIT_NOFILE, &saved_);
  holds_ = false;
}

}  // namespace zendor::kit::testing
