#pragma once

#include <cstdint>
#include <limits>

namespace zendor::gnmi::tree {

// Orders what a device's value state received: each notification of a
// stream that sends every sample gets the next number, starting at 1; 0
// stands for nothing received.
using Publication = std::uint64_t;

// The number of a value from a stream that sends only changes: it stays
// current until replaced, so silence loses nothing.
inline constexpr Publication kStanding = std::numeric_limits<Publication>::max();

}  // namespace zendor::gnmi::tree
