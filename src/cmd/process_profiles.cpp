#include "cmd/process_profiles.h"

#include <string>

#include "capability/process_profiles.h"
#include "system/heap.h"

namespace zendor::cmd {

namespace {

namespace errors = kit::errors;

class GperftoolsProfiles : public socket::ProcessProfiles {
 public:
  // The one CPU profiler of the process, shared with the host agent's
  // profiling service and the debug listener.
  errors::Error StartCPUProfile() override { return capability::StartCPUProfile(); }
  errors::Result<std::string> StopCPUProfile() override { return capability::StopCPUProfile(); }

  errors::Result<std::string> HeapProfile() override { return system::HeapReport(); }
};

}  // namespace

std::shared_ptr<socket::ProcessProfiles> NewProcessProfiles() {
  return std::make_shared<GperftoolsProfiles>();
}

}  // namespace zendor::cmd
