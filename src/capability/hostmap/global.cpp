#include "capability/hostmap/global.h"

#include <mutex>

#include <fmt/ranges.h>

#include "capability/hostmap/dialer.h"
#include "capability/hostmap/reliable_host_map.h"
#include "lib/kit/runtime/clock.h"
#include "logger/process.h"

namespace zendor::capability::hostmap {
namespace {

std::shared_ptr<ReliableHostMap> MakeGlobalMap(const kit::runtime::Context& ctx,
                                               const logger::Logger* logger) {
  static std::once_flag once;
  static std::shared_ptr<ReliableHostMap> map;
  std::call_once(once, [&] {
    logger::Logger log = logger ? *logger : logger::Secondary();
    if (logger == nullptr) {
      log.Warn("Global ReliableHostMap is not initialized, using default logger");
    }
    HostMap table = BuiltinHostMap();
    const ReliableHostmapConfig config = ReadReliableHostmapConfig();
    if (!config.ExtraHosts.empty()) {
      HostMap extra = ParseHostMap(config.ExtraHosts);
      log.Infof("Added {} extra hosts from config", extra.size());
      for (auto& [host, entry] : extra) {
        log.Debug("Added extra host", "host", host, "ipv4", fmt::format("{}", entry.V4), "ipv6",
                  fmt::format("{}", entry.V6));
        table.insert_or_assign(host, std::move(entry));
      }
    }
    map = std::make_shared<ReliableHostMap>(ctx, kit::runtime::RealClock(), log,
                                            ReadReliableHostmapConfig(), std::move(table));
  });
  return map;
}

}  // namespace

void SetupReliableTarvixDNS(const kit::runtime::Context& ctx, const logger::Logger& logger) {
  MakeGlobalMap(ctx, &logger);
}

std::shared_ptr<ReliableHostMap> GlobalReliableHostMap() {
  return MakeGlobalMap(kit::runtime::Background(), nullptr);
}

std::shared_ptr<const ReliableDialer> GlobalReliableDialer() {
  static const auto dialer = std::make_shared<const ReliableDialer>(GlobalReliableHostMap());
  return dialer;
}

}  // namespace zendor::capability::hostmap
