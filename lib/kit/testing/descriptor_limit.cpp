#include "lib/kit/testing/descriptor_limit.h"

#include <fcntl.h>

namespace zendor::kit::testing {

SpareDescriptors::SpareDescriptors(std::size_t spare) {
  if (::getrlimit(RLIMIT_NOFILE, &saved_) != 0) return;
  // The limit is the number of the free descriptor after the spare ones: the
  // free numbers below it are exactly those.
  rlim_t limit = 0;
  for (std::size_t free = 0;; ++limit) {
    if (limit >= saved_.rlim_cur) return;
    if (::fcntl(static_cast<int>(limit), F_GETFD) < 0 && free++ == spare) break;
  }
  rlimit lowered = saved_;
  lowered.rlim_cur = limit;
  holds_ = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
}

void SpareDescriptors::Restore() {
  if (holds_) ::setrlimit(RLIMIT_NOFILE, &saved_);
  holds_ = false;
}

}  // namespace zendor::kit::testing
