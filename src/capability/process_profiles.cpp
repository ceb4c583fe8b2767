#include "capability/process_profiles.h"

#include <stdlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>

#include <gperftools/profiler.h>

#include "lib/kit/file/read.h"

// The heap profiler belongs to tcmalloc, which the process does not link:
// these resolve only when it runs with tcmalloc loaded.
extern "C" int IsHeapProfilerRunning() __attribute__((weak));
extern "C" char* GetHeapProfile() __attribute__((weak));

namespace zendor::capability {
namespace {

namespace errors = kit::errors;
namespace fs = std::filesystem;

std::mutex cpu_mutex;
fs::path cpu_dir;  // non-empty while our profile runs

bool HeapProfileRunning() { return IsHeapProfilerRunning != nullptr && IsHeapProfilerRunning(); }

std::string HeapProfile() {
  std::unique_ptr<char, decltype(&std::free)> text(GetHeapProfile(), &std::free);
  return text ? std::string(text.get()) : std::string();
}

// Sampled allocation sites: the records after the header line.
int CountRecords(std::string_view profile) {
  int count = 0;
  for (std::size_t at = profile.find(" @ "); at != std::string_view::npos;
       at = profile.find(" @ ", at + 3)) {
    ++count;
  }
  return std::max(count - 1, 0);
}

}  // namespace

errors::Error StartCPUProfile() {
  std::lock_guard lock(cpu_mutex);
  if (!cpu_dir.empty() || ProfilingIsEnabledForAllThreads()) {
    return errors::New("cpu profiling already in use");
  }
  // A directory of our own: the profiler writes to a file, and no other user
  // may read or replace it.
  std::string templ = (fs::temp_directory_path() / "zendor-cpu-XXXXXX").string();
  if (::mkdtemp(templ.data()) == nullptr) {
    return errors::Errorf("cpu profile directory: {}", std::strerror(errno));
  }
  const fs::path dir = templ;
  if (!ProfilerStart((dir / "cpu.prof").c_str())) {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    return errors::New("the cpu profiler refused to start");
  }
  cpu_dir = dir;
  return {};
}

errors::Result<std::string> StopCPUProfile() {
  std::lock_guard lock(cpu_mutex);
  if (cpu_dir.empty()) return tl::unexpected(errors::New("cpu profiling not started"));
  ProfilerStop();
  auto data = kit::file::ReadWholeFile((cpu_dir / "cpu.prof").string());
  std::error_code ignored;
  fs::remove_all(cpu_dir, ignored);
  cpu_dir.clear();
  return data;
}

std::vector<NamedProfile> NamedProfiles() {
  if (!HeapProfileRunning()) return {};
  return {{"heap", CountRecords(HeapProfile())}};
}

bool UnsupportedProfile(const std::string& name) {
  static constexpr std::array<std::string_view, 5> kOthers = {"goroutine", "threadcreate", "block",
                                                              "mutex", "allocs"};
  return std::find(kOthers.begin(), kOthers.end(), name) != kOthers.end() ||
         (name == "heap" && !HeapProfileRunning());
}

bool WriteNamedProfile(const std::string& name, std::string& out) {
  if (name != "heap" || !HeapProfileRunning()) return false;
  out = HeapProfile();
  return true;
}

}  // namespace zendor::capability
