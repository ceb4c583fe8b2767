#pragma once

#include <cstddef>

namespace zendor::socket {

// Descriptors the HTTP servers leave free for the program's own work (the
// loads of start-up, the devices' sockets, the control channel, the
// exporters' connections): 64, or a quarter of the limit when that is fewer,
// so that a small limit still lets a client in.
std::size_t DescriptorReserve(std::size_t limit);

// How many more clients may take a descriptor under the soft limit when taken
// descriptor numbers below it are in use: what is free beyond the reserve.
std::size_t ClientRoom(std::size_t limit, std::size_t taken);

// ClientRoom of the process now (RLIMIT_NOFILE, /proc/self/fd): 0 when not
// even the count's own descriptor can be had; unbounded when the count cannot
// be made for another reason (no /proc) or there is no limit.
std::size_t ClientRoom();

}  // namespace zendor::socket
