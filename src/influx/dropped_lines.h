#pragma once

#include <cstddef>

namespace zendor::influx {

// Lines that the write services of this process gave up on for good.
std::size_t DroppedLinesInProcess();
void CountDroppedLines(std::size_t lines);

}  // namespace zendor::influx
