#include "cmd/process_profiles.h"

#include <malloc.h>
#include <stdlib.h>

#include <cstdio>
#include <string>

#include "capability/process_profiles.h"

namespace zendor::cmd {

namespace {

namespace errors = kit::errors;

class GperftoolsProfiles : public socket::ProcessProfiles {
 public:
  // The one CPU profiler of the process, shared with the host agent's
  // profiling service and the debug listener.
  errors::Error StartCPUProfile() override { return capability::StartCPUProfile(); }
  errors::Result<std::string> StopCPUProfile() override { return capability::StopCPUProfile(); }

  errors::Result<std::string> HeapProfile() override {
    char* data = nullptr;
    std::size_t size = 0;
    FILE* out = ::open_memstream(&data, &size);
    if (out == nullptr) return tl::unexpected(errors::New("heap profile: out of memory"));
    int status = ::malloc_info(0, out);
    std::fclose(out);
    std::string report(data, size);
    std::free(data);
    if (status != 0) return tl::unexpected(errors::New("heap profile: malloc_info failed"));
    return report;
  }
};

}  // namespace

std::shared_ptr<socket::ProcessProfiles> NewProcessProfiles() {
  return std::make_shared<GperftoolsProfiles>();
}

}  // namespace zendor::cmd
