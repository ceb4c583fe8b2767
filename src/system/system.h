#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "lib/kit/runtime/clock.h"
#include "lib/kit/runtime/context.h"
#include "lib/kit/runtime/task_fwd.h"
#include "system/monitor.h"
#include "system/operating_system.h"
#include "system/process.h"
#include "system/stats.h"

namespace zendor::system {

// Where the host's figures come from; tests point them at fixtures.
struct Options {
  std::filesystem::path proc_root = "/proc";
  const kit::runtime::Clock* clock = &kit::runtime::RealClock();
};

// Facts about the host and this process, with statistics refreshed by a
// monitor. Everything but the statistics is fixed once made.
class System {
 public:
  // Gathers the host name, the kernel's name fields, the process facts and a
  // first statistics sample. Failures are reported ("system hostname",
  // "system os") and leave the fact empty; making a System never fails.
  static std::shared_ptr<System> New(std::chrono::nanoseconds interval, Options options = {});

  // Runs the monitor until ctx ends; the caller gives it a task of its own.
  kit::runtime::Task<void> Start(kit::runtime::Context ctx);

  const std::string& Hostname() const { return hostname_; }
  const OperatingSystem& OS() const { return os_; }
  const system::Process& Process() const { return process_; }
  std::shared_ptr<const Stats> Statistics() const { return monitor_.Statistics(); }

  // {"hostname", "os", "process", "statistics"}, records keyed by their field
  // names.
  nlohmann::ordered_json Inspect() const;

  System(std::chrono::nanoseconds interval, const Options& options);
  System(const System&) = delete;
  System& operator=(const System&) = delete;

 private:
  std::string hostname_;
  OperatingSystem os_;
  system::Process process_;
  Monitor monitor_;
};

}  // namespace zendor::system
