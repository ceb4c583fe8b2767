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
inline constexpr Publication kStanding = std::numeric_limits<Publication>::max() - 1;

// The number of such a value once its stream failed: what the target holds
// now is unknown until the stream is synchronised again. The highest number,
// so that a select reading any stale value gives it.
inline constexpr Publication kStale = std::numeric_limits<Publication>::max();

// Which stream wrote a value, numbered by the owner of the tree.
using Stream = std::uint32_t;

}  // namespace zendor::gnmi::tree
