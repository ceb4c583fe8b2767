#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "capability/hostmap/config.h"
#include "capability/hostmap/host_map.h"
#include "lib/kit/errors/error.h"
#include "lib/kit/runtime/context.h"
#include "logger/logger.h"

namespace zendor::capability::hostmap {

// Resolves a host name to its address texts in the resolver's order.
// Blocking; the refresh bounds how long it waits for the answer.
using HostResolver = std::function<kit::errors::Result<std::vector<std::string>>(const std::string&)>;

// getaddrinfo for IPv4 and IPv6 stream addresses.
kit::errors::Result<std::vector<std::string>> ResolveWithSystem(const std::string& host);

// A table of host addresses, seeded by the caller and refreshed through the
// resolver by a loop that runs for the life of the process once the first
// lookup starts it. Thread-safe; lookups never wait for name resolution
// except for the first refresh. Own it by shared_ptr: the refresh loop
// stops once the map is gone.
class ReliableHostMap : public std::enable_shared_from_this<ReliableHostMap> {
 public:
  ReliableHostMap(logger::Logger logger, ReliableHostmapConfig config, HostMap table,
                  HostResolver resolver = ResolveWithSystem);
  ReliableHostMap(const ReliableHostMap&) = delete;
  ReliableHostMap& operator=(const ReliableHostMap&) = delete;

  struct LookupResult {
    std::vector<std::string> Addresses;  // each joined with the target's port
    bool Found = false;
  };

  // Starts the refresh (first refresh in this call, bounded by the initial
  // refresh timeout and ctx), then gives the host's addresses: the family
  // the network prefers first (IPv6 for a network ending in "6"), each
  // family in its own random order.
  LookupResult Lookup(const kit::runtime::Context& ctx, std::string_view network,
                      std::string_view target);

  // Resolves every host once, at most limit long or until ctx ends; results
  // that arrived replace their entries, failed hosts keep theirs.
  void Refresh(const kit::runtime::Context& ctx, std::chrono::nanoseconds limit);

  bool Enabled() const { return config_.Enabled; }
  const ReliableHostmapConfig& Config() const { return config_; }
  const std::string& Name() const { return name_; }
  const logger::Logger& Log() const { return logger_; }
  HostMap Table() const;

 private:
  void StartRefresh(const kit::runtime::Context& ctx);

  const logger::Logger logger_;
  const std::string name_ = "tarvix";
  const ReliableHostmapConfig config_;
  const HostResolver resolver_;

  mutable std::shared_mutex table_mutex_;
  HostMap table_;

  std::mutex start_mutex_;
  std::condition_variable start_done_;
  enum class Start { kNotStarted, kRunning, kDone } start_ = Start::kNotStarted;
};

}  // namespace zendor::capability::hostmap
