#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "config/env_file.h"
#include "export/exporter.h"
#include "lib/kit/gotext/time.h"
#include "lib/kit/runtime/task.h"
#include "lib/kit/runtime/task_registry.h"
#include "logger/process.h"
#include "system/heap.h"
#include "system/system.h"
#include "version/version.h"
#include "zendor/inspect_mask.h"
#include "zendor/zendor.h"

namespace zendor::zendor {

namespace {

using nlohmann::ordered_json;

// The monotonic clock's zero for "started", as near the process start as
// static initialisation gets.
const std::chrono::steady_clock::time_point kProcessStart = std::chrono::steady_clock::now();

ordered_json FdInfo() {
  std::uint64_t in_use = 0;
  const std::string dir = fmt::format("/proc/{}/fd", ::getpid());
  if (DIR* d = ::opendir(dir.c_str())) {
    errno = 0;
    while (::readdir(d) != nullptr) ++in_use;
    if (errno != 0) {
      logger::CaptureError("fdinfo count in-use fds: readdirnames",
                           kit::errors::Errorf("readdirent {}: {}", dir, std::strerror(errno)));
      in_use = 0;
    } else {
      in_use -= 2;  // "." and ".."
    }
    ::closedir(d);
  } else {
    logger::CaptureError("fdinfo count in-use fds: open",
                         kit::errors::Errorf("open {}: {}", dir, std::strerror(errno)));
  }
  std::uint64_t current = 0, hard = 0;
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
    current = limit.rlim_cur;
    hard = limit.rlim_max;
  } else {
    logger::CaptureError("getrlimit NOFILE", kit::errors::New(std::strerror(errno)));
  }
  return ordered_json{{"current_limit", current}, {"hard_limit", hard}, {"in_use", in_use}};
}

// The runtime's scalar figures: the allocator's and the task registry's.
ordered_json RuntimeFigures() {
  const system::Heap heap = system::GetHeap();
  std::map<std::string, std::uint64_t> figures{
      {"heap_free_bytes", heap.Free},
      {"heap_in_use_bytes", heap.InUse},
      {"heap_mapped_bytes", heap.Mapped},
      {"heap_arena_bytes", heap.Arena},
      {"labelled_tasks", kit::runtime::TaskRegistry::Size()},
  };
  ordered_json out = ordered_json::object();
  for (const auto& [name, value] : figures) out[name] = value;
  return out;
}

}  // namespace

kit::runtime::Task<ordered_json> Zendor::Inspect(config::InspectRequest request) const {
  std::map<std::string, config::InspectableDevice> wanted;
  for (const config::InspectableDevice& d : request.Devices) wanted[d.Device] = d;

  ordered_json devices = ordered_json::object();
  for (const auto& [name, device] : GetDevices()) {
    if (request.SystemOnly) {
      devices[name] = ordered_json::object();
      continue;
    }
    auto it = wanted.find(name);
    if (it == wanted.end() && !wanted.empty()) continue;
    auto part = device->Inspect(it != wanted.end() && it->second.FetchMetrics);
    devices[name] = co_await std::move(part);
  }

  const auto since = std::chrono::steady_clock::now() - started_monotonic_;
  kit::gotext::Time started =
      kit::gotext::InLocal(std::chrono::time_point_cast<std::chrono::nanoseconds>(started_));
  started.monotonic = started_monotonic_ - kProcessStart;

  // Map members in ascending key order, as the document's maps are written.
  ordered_json doc = ordered_json::object();
  doc["bundle-version"] = parts_.device_profile_bundle_version;
  doc["commit"] = std::string(version::BuildCommit);
  doc["devices"] = std::move(devices);
  doc["endpoints"] = ordered_json{{"discovery", parts_.discovery.disco_status_endpoint.Address},
                                  {"export", ""}};
  doc["env"] = config::GetMostEnvVars(SecretVariables());
  doc["fdinfo"] = FdInfo();
  doc["running-for"] = std::chrono::duration<double>(since).count();
  doc["runtime"] = RuntimeFigures();
  doc["started"] = kit::gotext::TimeString(started);
  doc["system"] = parts_.system->Inspect();
  doc["version"] = std::string(version::BuildVersion);
  MaskCredentials(doc);
  // Redacted by each exporter where it was made, in the form its log lines
  // show; the masking above would rewrite only the first URL of the list.
  doc["endpoints"]["export"] = parts_.exporters->GetEndpoint();
  co_return doc;
}

}  // namespace zendor::zendor
