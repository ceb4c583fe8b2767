#pragma once

#include <string>

#include "lib/kit/errors/error.h"

namespace zendor::socket {

// The process's own profiles, for the diagnostics archive.
class ProcessProfiles {
 public:
  virtual ~ProcessProfiles() = default;

  // Starts the process-wide CPU profiler; fails while a profile is taken
  // elsewhere.
  virtual kit::errors::Error StartCPUProfile() = 0;
  // Stops the profiler that StartCPUProfile started; the profile's bytes.
  virtual kit::errors::Result<std::string> StopCPUProfile() = 0;
  // The heap profile's bytes.
  virtual kit::errors::Result<std::string> HeapProfile() = 0;
};

}  // namespace zendor::socket
