#include "capability/hostmap/reliable_host_map.h"

#include <algorithm>
#include <deque>
#include <map>
#include <random>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "kit/netlookup/lookup.h"

namespace zendor::capability::hostmap {
namespace {

using Clock = std::chrono::steady_clock;

// The shared state of one refresh. Resolver calls cannot be interrupted, so
// workers may outlive the refresh that gave up on them; they hold it alive.
struct RefreshRun {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::string> queue;
  std::map<std::string, HostMapEntry> results;
  std::size_t finished = 0;
  bool abandoned = false;
};

void Shuffle(std::vector<std::string>& items) {
  thread_local std::mt19937_64 random{std::random_device{}()};
  for (std::size_t i = 0; i + 1 < items.size(); ++i) {
    std::uniform_int_distribution<std::size_t> pick(i, items.size() - 1);
    std::swap(items[i], items[pick(random)]);
  }
}

}  // namespace

kit::errors::Result<std::vector<std::string>> ResolveWithSystem(const std::string& host) {
  auto found = kit::netlookup::LookupHost(host);
  if (!found) return tl::unexpected(found.error());
  std::vector<std::string> addresses;
  for (const auto& address : *found) {
    std::string text = address.Text();
    if (std::find(addresses.begin(), addresses.end(), text) == addresses.end()) {
      addresses.push_back(std::move(text));
    }
  }
  return addresses;
}

ReliableHostMap::ReliableHostMap(logger::Logger logger, ReliableHostmapConfig config,
                                 HostMap table, HostResolver resolver)
    : logger_(std::move(logger)),
      config_(std::move(config)),
      resolver_(std::move(resolver)),
      table_(std::move(table)) {}

HostMap ReliableHostMap::Table() const {
  std::shared_lock lock(table_mutex_);
  return table_;
}

void ReliableHostMap::StartRefresh(const kit::runtime::Context& ctx) {
  if (!Enabled()) return;
  {
    std::unique_lock lock(start_mutex_);
    if (start_ == Start::kDone) return;
    if (start_ == Start::kRunning) {
      start_done_.wait(lock, [&] { return start_ == Start::kDone; });
      return;
    }
    start_ = Start::kRunning;
  }
  logger_.Infof("ReliableHostMap({}) starting refresh loop", name_);
  // The loop is bound to no caller: it lives as long as the process.
  std::thread([self = weak_from_this(), interval = config_.RefreshInterval,
               timeout = config_.RefreshTimeout] {
    while (true) {
      std::this_thread::sleep_for(interval);
      auto map = self.lock();
      if (!map) return;
      map->Refresh(kit::runtime::Background(), timeout);
    }
  }).detach();
  Refresh(ctx, config_.InitialRefreshTimeout);
  {
    std::lock_guard lock(start_mutex_);
    start_ = Start::kDone;
  }
  start_done_.notify_all();
}

void ReliableHostMap::Refresh(const kit::runtime::Context& ctx, std::chrono::nanoseconds limit) {
  const auto started = Clock::now();
  logger_.Debugf("ReliableHostMap({}) refreshing", name_);
  auto run = std::make_shared<RefreshRun>();
  for (const auto& [host, entry] : Table()) run->queue.push_back(host);
  const std::size_t total = run->queue.size();
  // Fewer than one worker would leave the refresh waiting for ever.
  const std::size_t workers =
      std::min<std::size_t>(static_cast<std::size_t>(std::max(config_.ResolveWorkers, 1)), total);
  for (std::size_t i = 0; i < workers; ++i) {
    std::thread([logger = logger_, resolver = resolver_, name = name_, run] {
      while (true) {
        std::string host;
        {
          std::lock_guard lock(run->mutex);
          if (run->queue.empty() || run->abandoned) return;
          host = std::move(run->queue.front());
          run->queue.pop_front();
        }
        auto addresses = resolver(host);
        std::optional<HostMapEntry> entry;
        if (!addresses) {
          logger.Debugf("ReliableHostMap({}) resolveOne {} -> {}", name, host, addresses.error());
        } else {
          logger.Debugf("ReliableHostMap({}) resolveOne {} -> {}", name, host, *addresses);
          HostMapEntry fresh{host, {}, {}};
          for (const auto& text : *addresses) {
            bool is_v4 = false;
            std::string address = CanonicalAddress(text, &is_v4);
            if (!address.empty()) (is_v4 ? fresh.V4 : fresh.V6).push_back(std::move(address));
          }
          if (!fresh.V4.empty() || !fresh.V6.empty()) entry = std::move(fresh);
        }
        std::lock_guard lock(run->mutex);
        if (entry) run->results.insert_or_assign(host, std::move(*entry));
        ++run->finished;
        run->changed.notify_all();
      }
    }).detach();
  }

  auto wake = ctx.OnDone([run] {
    std::lock_guard lock(run->mutex);
    run->changed.notify_all();
  });
  std::map<std::string, HostMapEntry> results;
  {
    std::unique_lock lock(run->mutex);
    run->changed.wait_until(lock, started + limit,
                            [&] { return run->finished == total || ctx.Err(); });
    run->abandoned = true;
    results = std::move(run->results);
  }
  {
    std::unique_lock lock(table_mutex_);
    for (auto& [host, entry] : results) table_.insert_or_assign(host, std::move(entry));
  }
  logger_.Dur("elapsed_ms", Clock::now() - started).Infof("ReliableHostMap({}) refreshed", name_);
  logger_.Debugf("ReliableHostMap({}) liveMap: {}", name_, FormatHostMap(Table()));
}

ReliableHostMap::LookupResult ReliableHostMap::Lookup(const kit::runtime::Context& ctx,
                                                      std::string_view network,
                                                      std::string_view target) {
  StartRefresh(ctx);
  const auto [host, port] = SplitHostPort(target);
  std::vector<std::string> preferred;
  std::vector<std::string> other;
  {
    std::shared_lock lock(table_mutex_);
    auto found = table_.find(host);
    if (found == table_.end()) {
      logger_.Debugf("ReliableHostMap({}) lookup {} -> not in map", name_, target);
      return {};
    }
    const bool v6_first = network.ends_with('6');
    preferred = v6_first ? found->second.V6 : found->second.V4;
    other = v6_first ? found->second.V4 : found->second.V6;
  }
  Shuffle(preferred);
  Shuffle(other);
  LookupResult result{{}, true};
  for (const auto* family : {&preferred, &other}) {
    for (const auto& address : *family) result.Addresses.push_back(JoinHostPort(address, port));
  }
  return result;
}

}  // namespace zendor::capability::hostmap
