#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "capability/hostmap/config.h"
#include "capability/hostmap/host_map.h"
#include "lib/kit/errors/error.h"
#include "lib/kit/runtime/blocking_pool.h"
#include "lib/kit/runtime/clock.h"
#include "lib/kit/runtime/context.h"
#include "lib/kit/runtime/task_fwd.h"
#include "logger/logger.h"

namespace zendor::capability::hostmap {

// Resolves a host name to its address texts in the resolver's order.
// Blocking; the refresh bounds how long it waits for the answer.
using HostResolver = std::function<kit::errors::Result<std::vector<std::string>>(const std::string&)>;

// getaddrinfo for IPv4 and IPv6 stream addresses.
kit::errors::Result<std::vector<std::string>> ResolveWithSystem(const std::string& host);

// A table of host addresses, seeded by the caller and refreshed through the
// resolver by labelled tasks that the first lookup starts and that end with
// the map's context or the map. Thread-safe; lookups read the table as it is
// and never wait for name resolution.
class ReliableHostMap {
 public:
  // ctx bounds the refresh tasks (the process context); clock times them and
  // the resolver runs on lookups' threads; both must outlive the map.
  ReliableHostMap(kit::runtime::BlockingPool& lookups, kit::runtime::Context ctx,
                  const kit::runtime::Clock& clock, logger::Logger logger,
                  ReliableHostmapConfig config, HostMap table,
                  HostResolver resolver = ResolveWithSystem);
  // Cancels the refresh tasks and blocks until those that run have ended;
  // one that has not begun never will, so none touches the map or its clock
  // afterwards. Destroy it off the runtime's threads.
  ~ReliableHostMap();
  ReliableHostMap(const ReliableHostMap&) = delete;
  ReliableHostMap& operator=(const ReliableHostMap&) = delete;

  struct LookupResult {
    std::vector<std::string> Addresses;  // each joined with the target's port
    bool Found = false;
  };

  // Starts the refresh (once), then gives the host's addresses: the family
  // the network prefers first (IPv6 for a network ending in "6"), each family
  // in its own random order.
  LookupResult Lookup(std::string_view network, std::string_view target);

  // Resolves every host once, on the blocking pool, at most limit long or
  // until ctx ends; results that arrived replace their entries, failed hosts
  // keep theirs.
  kit::runtime::Task<void> Refresh(kit::runtime::Context ctx, std::chrono::nanoseconds limit);

  bool Enabled() const { return config_.Enabled; }
  const ReliableHostmapConfig& Config() const { return config_; }
  const std::string& Name() const { return name_; }
  const logger::Logger& Log() const { return logger_; }
  const kit::runtime::Clock& Clock() const { return clock_; }
  HostMap Table() const;
  // Grows by one whenever a refresh changes the table.
  std::uint64_t Generation() const { return generation_.load(); }

 private:
  // The first refresh at once and, beside it, a refresh every interval.
  void StartRefresh();
  kit::runtime::Task<void> RefreshEvery(kit::runtime::Context ctx);

  kit::runtime::Context ctx_;  // a child of the given one, ended with the map
  kit::runtime::CancelFunc cancel_;
  const kit::runtime::Clock& clock_;
  kit::runtime::BlockingPool& lookups_;
  const logger::Logger logger_;
  const std::string name_ = "tarvix";
  const ReliableHostmapConfig config_;
  const HostResolver resolver_;

  mutable std::shared_mutex table_mutex_;
  HostMap table_;

  std::atomic<std::uint64_t> generation_{0};
  std::atomic<bool> started_{false};
  // Lets the refresh tasks run while the map is there; shared with them.
  struct TaskGate;
  const std::shared_ptr<TaskGate> gate_;
  // Runs the task that make gives only if the gate lets it in; leaves as it
  // ends, also when the runtime destroys it unfinished.
  static kit::runtime::Task<void> InsideGate(std::shared_ptr<TaskGate> gate,
                                             std::function<kit::runtime::Task<void>()> make);
};

}  // namespace zendor::capability::hostmap
