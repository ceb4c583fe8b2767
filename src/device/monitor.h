#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>

#include "config/device.h"
#include "device/backends.h"
#include "device/device_like.h"
#include "lib/kit/errors/error.h"
#include "lib/kit/runtime/clock.h"
#include "lib/kit/runtime/context.h"
#include "lib/kit/runtime/task.h"
#include "logger/logger.h"
#include "metrics/probe_metrics.h"
#include "probe/pinger.h"
#include "probe/probe_statistics.h"

namespace zendor::snmp::client {
class Pool;
}

namespace zendor::device {

// The latest probe's statistics, shared with the device's report facts. Never
// empty; a stored record is never changed.
using ProbeStatisticsHolder = std::atomic<std::shared_ptr<const probe::ProbeStatistics>>;

struct MonitorOptions {
  // The device context: the health-check pool ends with it.
  kit::runtime::Context ctx;
  std::shared_ptr<const config::Device> cfg;
  // The process-wide pinger; it must outlive the monitor.
  const probe::Pinger* pinger = nullptr;
  // Makes the health-check pool of an SNMP device.
  const Backends* backends = nullptr;
  // It must outlive the monitor.
  const kit::runtime::Clock* clock = &kit::runtime::RealClock();
  std::shared_ptr<metrics::ProbeMetricsUpdates> snmp_probe_metrics_updates;
  logger::Logger log;
};

// Judges whether one device answers: an SNMP device by a GET of sysObjectID.0
// every 20 seconds ("down" only after more than 60 seconds without an
// answer), a ping-only device by an echo burst every 10 seconds ("down" at
// the first burst without a reply). The first verdict always reaches the
// device, later ones only when they differ from the one before.
class Monitor : public std::enable_shared_from_this<Monitor> {
 public:
  // Use NewMonitor.
  Monitor(std::shared_ptr<const config::Device> config,
          std::shared_ptr<snmp::client::Pool> client, const probe::Pinger* pinger,
          const kit::runtime::Clock& clock, logger::Logger log);

  // The monitor loop, until ctx ends. device must outlive every ping burst
  // the loop starts; they end with ctx.
  kit::runtime::Task<void> Start(kit::runtime::Context ctx, std::shared_ptr<DeviceLike> device);

  std::shared_ptr<ProbeStatisticsHolder> Statistics() const { return stats_; }

 private:
  // The probe's error; its figures go to stats.
  kit::runtime::Task<kit::errors::Error> GetSysObjectIdWithStats(
      std::shared_ptr<probe::ProbeStatistics>& stats);
  kit::runtime::Task<void> Ping(kit::runtime::Context ctx, std::shared_ptr<DeviceLike> device);
  void Deliver(DeviceLike& device, std::string_view kind, bool up);

  std::shared_ptr<const config::Device> config_;
  std::shared_ptr<snmp::client::Pool> client_;
  // Read and written by the loop only.
  kit::runtime::Clock::TimePoint live_at_;
  // 0 up, 1 down, 2 unknown.
  std::atomic<std::uint64_t> status_{2};
  std::shared_ptr<ProbeStatisticsHolder> stats_;
  std::atomic<bool> seen_status_{false};
  const probe::Pinger* pinger_;
  const kit::runtime::Clock& clock_;
  logger::Logger logger_;
};

// An SNMP device gets its one-worker health-check pool; its failure is "error
// creating health-check SNMP client: <cause>".
kit::runtime::Task<kit::errors::Result<std::shared_ptr<Monitor>>> NewMonitor(MonitorOptions o);

}  // namespace zendor::device
