#pragma once

#include <chrono>
#include <string>

#include "lib/kit/errors/error.h"
#include "lib/kit/runtime/blocking_pool.h"
#include "lib/kit/runtime/clock.h"

namespace zendor::sentry {

// What the configuration tells error reports about this collector.
struct Config {
  std::string AgentID;
  std::string CompanyID;
  std::string CapabilityVersion;
  // The device-profile bundle the process runs.
  std::string BundleVersion;
};

// Sets up the process's error reporting: the tags "agent_id", "company_id",
// "capability" (TARVIX_CAPABILITY_NAME), "capability_version" and
// "bundle_id", each only when not empty, in place of the host-agent
// library's; the user (agent id, TARVIX_API_EMAIL); the "os", "app" and
// "device" contexts, the start time taken from clock. Errors that
// Logger::CaptureError reports go out from then on. The scope is set up
// whatever happens; gives the client's error (a malformed DSN) for the
// caller to log. Reports are posted on calls' threads, which must outlive
// every report.
kit::errors::Error Init(const Config& config, kit::runtime::BlockingPool& calls,
                        const kit::runtime::Clock& clock = kit::runtime::RealClock());

// At the exit: sends the error reports still queued within timeout; those
// unsent by then are dropped and counted in one warning, "error reports
// dropped at the stop".
void Close(std::chrono::nanoseconds timeout);

}  // namespace zendor::sentry
