/*
 * Builds a System from facts gathered once (host name, kernel name fields and process facts) plus
 * a Monitor for the statistics, and renders all of them as one ordered JSON object.
 */
#include "system/system.h"

#include <nlohmann/json.hpp>

#include "lib/kit/runtime/task.h"
#include "logger/process.h"

namespace zendor::system {
namespace {

std::string HostnameOrEmpty() {
  auto hostname = GetHostname();
  if (!hostname) {
    logger::CaptureError("system hostname", hostname.error());
    // An empty host name is the result on failure; the error is only reported, so construction
    // goes on.
    return {};
  }
  return *hostname;
}

OperatingSystem OperatingSystemOrEmpty() {
  auto os = GetOperatingSystem();
  if (!os) {
    logger::CaptureError("system os", os.error());
    return {};
  }
  return *os;
}

}  // namespace

System::System(std::chrono::nanoseconds interval, const Options& options)
    : hostname_(HostnameOrEmpty()),
      os_(OperatingSystemOrEmpty()),
      process_(GetProcess(options.proc_root)),
      monitor_(interval, options.proc_root, *options.clock) {}

std::shared_ptr<System> System::New(std::chrono::nanoseconds interval, Options options) {
  return std::make_shared<System>(interval, options);
}

kit::runtime::Task<void> System::Start(kit::runtime::Context ctx) { return monitor_.Start(ctx); }

nlohmann::ordered_json System::Inspect() const {
  return {{"hostname", hostname_},
          {"os", os_},
          {"process", process_},
          {"statistics", *Statistics()}};
}

}  // namespace zendor::system
