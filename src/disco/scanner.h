#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "config/device_configurator.h"
#include "config/main/main_config.h"
#include "config/ranges.h"
#include "disco/persister.h"
#include "disco/prober.h"
#include "disco/types.h"
#include "lib/kit/runtime/blocking_pool.h"
#include "lib/kit/runtime/clock.h"

namespace zendor::disco {

// What the scanners of one discovery share: the two result queues (read by
// one consumer), the persist directory (empty: memory only), the time
// between scans (0: scan once), the workers per scan, the credentials and
// the pool the persist files are read and written on.
struct DiscoverySettings {
  kit::runtime::BlockingPool& files;
  DiscoveredQueue Discovered{kQueueCapacity};
  UndiscoveredQueue Undiscovered{kQueueCapacity};
  std::string persist;
  std::chrono::nanoseconds interval{0};
  int workers = 0;
  std::shared_ptr<const config::DeviceConfigurator> configurator;
};

// The most workers one scan starts, whatever a discovery request asks: the
// top of the main file's range.
inline constexpr int kMaxScanWorkers = static_cast<int>(config::ranges::kDiscoveryWorkers.Max);

// Settings with two new queues.
DiscoverySettings NewDiscoverySettings(
    kit::runtime::BlockingPool& files, std::string persist, std::chrono::nanoseconds interval,
    int workers, std::shared_ptr<const config::DeviceConfigurator> configurator);

// Finds the SNMP devices in the ranges of one cluster: each scan probes every
// address that is neither excluded nor known, records new devices in its
// persister (saving only this cluster's file) and sends them on Discovered,
// and sends every other address on Undiscovered.
class Scanner {
 public:
  // A scanner of cluster with its own persister on the settings' directory.
  // clock times the scans and must outlive the scanner.
  Scanner(config::Cluster cluster, const DiscoverySettings& settings,
          const kit::runtime::Clock& clock = kit::runtime::RealClock());

  const std::string& ClusterName() const { return cluster_->Name; }
  // The workers each scan starts: the settings' count, but no more than the
  // cluster's ranges hold addresses nor kMaxScanWorkers, and at least one.
  int Workers() const { return workers_; }
  DiscoveredQueue Discovered() const { return discovered_; }
  UndiscoveredQueue Undiscovered() const { return undiscovered_; }

  // Scans now and, with a positive interval, again at every interval until
  // ctx ends; a scan that runs past a tick delays the next one. With no
  // positive interval, returns after the one scan. One call at a time.
  kit::runtime::Task<void> Start(kit::runtime::Context ctx, std::shared_ptr<Prober> poller);

 private:
  // One scan: load, walk and probe with the workers, save.
  kit::runtime::Task<void> ScanOnce(kit::runtime::Context ctx);

  std::shared_ptr<const config::Cluster> cluster_;
  std::chrono::nanoseconds interval_;
  int workers_;
  DiscoveredQueue discovered_;
  UndiscoveredQueue undiscovered_;
  kit::runtime::BlockingPool& files_;
  std::shared_ptr<Persister> persist_;
  std::shared_ptr<Prober> poller_;
  std::shared_ptr<const config::DeviceConfigurator> configurator_;
  const kit::runtime::Clock* clock_;
};

// One scanner per cluster, in order, each with its own persister and the
// settings' queues, interval, workers and configurator.
std::vector<std::shared_ptr<Scanner>> ClustersToScanners(
    const std::vector<std::shared_ptr<const config::Cluster>>& clusters,
    const DiscoverySettings& settings,
    const kit::runtime::Clock& clock = kit::runtime::RealClock());

}  // namespace zendor::disco
