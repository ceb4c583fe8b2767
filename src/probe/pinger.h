#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "lib/kit/errors/error.h"
#include "lib/kit/runtime/blocking_pool.h"
#include "lib/kit/runtime/context.h"
#include "lib/kit/runtime/task_fwd.h"
#include "probe/probe_statistics.h"

namespace zendor::sorvic {
class Pinger;
}

namespace zendor::probe {

// The process-wide device pinger: resolves a device's host and turns one echo
// burst of the shared engine into probe statistics. Safe from any task.
class Pinger {
 public:
  // engine is the opened echo engine, or why it could not be opened; without
  // an engine every Ping fails with "pinger unavailable: <why>". Hosts are
  // looked up on lookups, which must outlive the pinger.
  Pinger(kit::runtime::BlockingPool& lookups,
         kit::errors::Result<std::shared_ptr<sorvic::Pinger>> engine);

  // Runs the engine's receive side until ctx ends; returns at once without an engine.
  kit::runtime::Task<void> Start(kit::runtime::Context ctx) const;

  // count echo requests to the first address host resolves to, interval apart,
  // each answered within timeout or lost. "host resolution failed: ..." when
  // the host does not resolve; the engine's errors unchanged.
  kit::runtime::Task<kit::errors::Result<ProbeStatistics>> Ping(
      kit::runtime::Context ctx, std::string host, int count, std::chrono::nanoseconds interval,
      std::chrono::nanoseconds timeout) const;

 private:
  kit::runtime::BlockingPool& lookups_;
  std::shared_ptr<sorvic::Pinger> pinger_;
  kit::errors::Error error_;
};

}  // namespace zendor::probe
