/*
 * A process-wide atomic tally of dropped lines that any thread can add to and read without a lock.
 */
#include "influx/dropped_lines.h"

#include <atomic>

namespace zendor::influx {

namespace {

std::atomic<std::size_t> dropped_lines{0};

}  // namespace

std::size_t DroppedLinesInProcess() { return dropped_lines.load(); }

void CountDroppedLines(std::size_t lines) { dropped_lines += lines; }

}  // namespace zendor::influx
