#pragma once

#include <sys/resource.h>

#include <cstddef>

namespace zendor::kit::testing {

// Lowers the soft descriptor limit so that exactly spare descriptors can
// still be opened by the process: the next one past them (an accept, a
// socket) fails with EMFILE. The destructor, or Restore, gives the limit back.
class SpareDescriptors {
 public:
  explicit SpareDescriptors(std::size_t spare);
  ~SpareDescriptors() { Restore(); }
  SpareDescriptors(const SpareDescriptors&) = delete;
  SpareDescriptors& operator=(const SpareDescriptors&) = delete;

  // False when the limit could not be read or set.
  bool Holds() const { return holds_; }
  void Restore();

 private:
  rlimit saved_{};
  bool holds_ = false;
};

// None spare: the next descriptor the process asks for fails.
class NoSpareDescriptors : public SpareDescriptors {
 public:
  NoSpareDescriptors() : SpareDescriptors(0) {}
};

}  // namespace zendor::kit::testing
