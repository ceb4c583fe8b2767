#pragma once

#include <cstddef>

#include "lib/kit/errors/error.h"

namespace zendor::kit::runtime {

// Descriptors kept free for the program's own work (the loads of start-up,
// the exporters' connections, the listeners, the control channel, files): 64,
// or a quarter of the limit when that is fewer, so that a small limit still
// lets a client in.
std::size_t DescriptorReserve(std::size_t limit);

// The descriptors the listeners' clients may hold together: the reserve, or
// an eighth of a larger limit, so that a flood of idle clients never takes
// what devices are built with.
std::size_t ClientShare(std::size_t limit);

// How many more clients may take a descriptor under the soft limit when taken
// descriptor numbers below it are in use: what is free beyond the reserve.
std::size_t ClientRoom(std::size_t limit, std::size_t taken);

// ClientRoom of the process now (RLIMIT_NOFILE, /proc/self/fd), within what
// is left of the clients' share: 0 when not even the count's own descriptor
// can be had; unbounded when the count cannot be made for another reason (no
// /proc) or there is no limit.
std::size_t ClientRoom();

// A listener's client, counted against the clients' share while it lives.
class ClientDescriptor {
 public:
  ClientDescriptor();
  ~ClientDescriptor();
  ClientDescriptor(const ClientDescriptor&) = delete;
  ClientDescriptor& operator=(const ClientDescriptor&) = delete;
};

// Descriptors promised to work under way (a device being built) until they
// are open and counted like any other, or the work failed.
class DescriptorClaim {
 public:
  explicit DescriptorClaim(std::size_t count) : count_(count) {}
  DescriptorClaim(DescriptorClaim&& other) noexcept : count_(other.count_) { other.count_ = 0; }
  DescriptorClaim& operator=(DescriptorClaim&&) = delete;
  ~DescriptorClaim();

 private:
  std::size_t count_;
};

// Claims count descriptors for a device while they leave free the reserve and
// what the listeners' clients may still take of their share; otherwise fails
// with "Too many open files: ..." and the limit. Safe from any thread.
errors::Result<DescriptorClaim> ClaimDeviceDescriptors(std::size_t count);

}  // namespace zendor::kit::runtime
