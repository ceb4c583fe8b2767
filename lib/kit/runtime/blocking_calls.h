#pragma once

#include <cstddef>

namespace zendor::kit::runtime {

// RunBlocking calls of the process whose function waits for its turn or runs.
// A test that moves a manual clock only while there are none never lets a
// time-out pass under a call in flight.
std::size_t UnfinishedBlockingCalls();

}  // namespace zendor::kit::runtime
