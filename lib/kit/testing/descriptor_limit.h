#pragma once

#include <sys/resource.h>

namespace zendor::kit::testing {

// Lowers the soft descriptor limit to the descriptors open now, so that the
// next one a process asks for (an accept, a socket) fails with EMFILE; the
// destructor, or Restore, gives the limit back.
class NoSpareDescriptors {
 public:
  NoSpareDescriptors();
  ~NoSpareDescriptors() { Restore(); }
  NoSpareDescriptors(const NoSpareDescriptors&) = delete;
  NoSpareDescriptors& operator=(const NoSpareDescriptors&) = delete;

  // False when the limit could not be read or set.
  bool Holds() const { return holds_; }
  void Restore();

 private:
  rlimit saved_{};
  bool holds_ = false;
};

}  // namespace zendor::kit::testing
