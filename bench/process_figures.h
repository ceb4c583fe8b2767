#pragma once

#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <fstream>

namespace zendor::bench {

// CPU time of every thread of this process, to the nanosecond.
inline std::chrono::nanoseconds ProcessCpu() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

inline double ProcessCpuSeconds() { return std::chrono::duration<double>(ProcessCpu()).count(); }

// Resident size of this process.
inline std::size_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t size = 0;
  std::size_t resident = 0;
  statm >> size >> resident;
  return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

}  // namespace zendor::bench
