#include "cmd/process_profiles.h"

#include <gperftools/profiler.h>
#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>

#include "lib/kit/file/read.h"

namespace zendor::cmd {

namespace {

namespace errors = kit::errors;

class GperftoolsProfiles : public socket::ProcessProfiles {
 public:
  errors::Error StartCPUProfile() override {
    std::lock_guard lock(mu_);
    std::string path = (std::filesystem::temp_directory_path() / "diagnostics-cpu-XXXXXX").string();
    int fd = ::mkstemp(path.data());
    if (fd < 0) return errors::Errorf("create profile file: {}", std::strerror(errno));
    ::close(fd);
    // The profiler is process-wide: it refuses while a profile is taken elsewhere.
    if (!ProfilerStart(path.c_str())) {
      std::filesystem::remove(path);
      return errors::New("cpu profiling already in use");
    }
    path_ = path;
    return {};
  }

  errors::Result<std::string> StopCPUProfile() override {
    std::lock_guard lock(mu_);
    ProfilerStop();
    errors::Result<std::string> content = kit::file::ReadWholeFile(path_);
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
    return content;
  }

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

 private:
  std::mutex mu_;
  std::string path_;
};

}  // namespace

std::shared_ptr<socket::ProcessProfiles> NewProcessProfiles() {
  return std::make_shared<GperftoolsProfiles>();
}

}  // namespace zendor::cmd
