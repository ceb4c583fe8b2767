/*
 * Builds the process-wide host map and its name-lookup pool once, whichever of
 * SetupReliableTarvixDNS, GlobalReliableHostMap or GlobalReliableDialer runs first. MakeGlobal
 * guards one static Global with std::call_once, so only the first caller's context, logger and
 * pool are used and later arguments are dropped. The map's table is the built-in one, with the
 * configured extra hosts replacing entries by name. The dialer is made lazily from that same
 * Global and shares its map and pool.
 */
#include "capability/hostmap/global.h"

#include <mutex>

#include <fmt/ranges.h>

#include "capability/hostmap/dialer.h"
#include "capability/hostmap/reliable_host_map.h"
#include "lib/kit/runtime/clock.h"
#include "logger/process.h"

namespace zendor::capability::hostmap {
namespace {

// Shared by all three entry points; both fields are set together inside the call_once, so a caller
// that got a Global back sees both.
struct Global {
  std::shared_ptr<ReliableHostMap> map;
  kit::runtime::BlockingPool* lookups = nullptr;
};

// lookups is null when the set-up did not come first.
const Global& MakeGlobal(const kit::runtime::Context& ctx, const logger::Logger* logger,
                         kit::runtime::BlockingPool* lookups) {
  // Concurrent first callers block until the single initializer returns. Calling
  // SetupReliableTarvixDNS after any accessor therefore changes neither the logger, the context
  // nor the pool.
  static std::once_flag once;
  static Global global;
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
    // Never destroyed: a lookup may still run on it as the process exits.
    global.lookups = lookups ? lookups : new kit::runtime::BlockingPool("name lookup", 4);
    // The map holds the pool by reference, which is why the pool made here is leaked rather than
    // owned.
    global.map =
        std::make_shared<ReliableHostMap>(*global.lookups, ctx, kit::runtime::RealClock(), log,
                                          ReadReliableHostmapConfig(), std::move(table));
  });
  return global;
}

}  // namespace

void SetupReliableTarvixDNS(const kit::runtime::Context& ctx, const logger::Logger& logger,
                            kit::runtime::BlockingPool& lookups) {
  MakeGlobal(ctx, &logger, &lookups);
}

std::shared_ptr<ReliableHostMap> GlobalReliableHostMap() {
  // With no set-up, the map's refresh is bound to the background context, so it runs until the
  // process ends.
  return MakeGlobal(kit::runtime::Background(), nullptr, nullptr).map;
}

std::shared_ptr<const ReliableDialer> GlobalReliableDialer() {
  // A function-local static is initialized once, even with concurrent callers, so every caller
  // shares one dialer.
  static const auto dialer = [] {
    const Global& global = MakeGlobal(kit::runtime::Background(), nullptr, nullptr);
    // Only Lookups is given, so the dialer keeps its default connect timeout and keep-alive.
    return std::make_shared<const ReliableDialer>(global.map,
                                                  SystemDialer{.Lookups = *global.lookups});
  }();
  return dialer;
}

}  // namespace zendor::capability::hostmap
