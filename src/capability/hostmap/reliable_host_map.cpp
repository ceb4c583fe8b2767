/*
 * Keeps a table of hosts and their IPv4 and IPv6 address lists, and refreshes it in the background
 * starting from the first Lookup. A refresh queues every host in the table and starts up to
 * ResolveWorkers tasks that pull hosts from the shared queue and resolve them on the blocking
 * pool. When all tasks are done it merges the results into the table and increments generation_ if
 * any entry changed. A host whose resolution fails or yields no usable address keeps its previous
 * addresses. Background tasks run inside a TaskGate, so the destructor cancels them and waits for
 * them before the map goes away.
 */
#include "capability/hostmap/reliable_host_map.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <tuple>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "lib/kit/netaddr/host_port.h"
#include "lib/kit/netlookup/lookup.h"
#include "lib/kit/runtime/blocking.h"
#include "lib/kit/runtime/task_registry.h"
#include "lib/kit/runtime/wait_group.h"

namespace zendor::capability::hostmap {
namespace {

namespace runtime = kit::runtime;

// The hosts of one refresh, shared by its resolving tasks.
struct RefreshRun {
  std::mutex mutex;
  std::deque<std::string> queue;
  std::map<std::string, HostMapEntry> results;
  runtime::WaitGroup done;

  // Taking the next host under the lock means no two workers ever resolve the same host in one
  // run.
  std::optional<std::string> Next() {
    std::lock_guard lock(mutex);
    if (queue.empty()) return std::nullopt;
    std::string host = std::move(queue.front());
    queue.pop_front();
    return host;
  }
};

// Fisher–Yates shuffle. The generator is thread_local, so concurrent Lookups need no lock around
// it.
void Shuffle(std::vector<std::string>& items) {
  thread_local std::mt19937_64 random{std::random_device{}()};
  // Writing the bound as i + 1 < size avoids unsigned underflow: an empty list runs no steps.
  for (std::size_t i = 0; i + 1 < items.size(); ++i) {
    std::uniform_int_distribution<std::size_t> pick(i, items.size() - 1);
    std::swap(items[i], items[pick(random)]);
  }
}

// Addresses for which CanonicalAddress returns empty are dropped. If none survives, the result is
// nullopt and the refresh leaves the host's current entry alone.
std::optional<HostMapEntry> EntryOf(const std::string& host,
                                    const std::vector<std::string>& addresses) {
  HostMapEntry entry{host, {}, {}};
  for (const auto& text : addresses) {
    bool is_v4 = false;
    std::string address = CanonicalAddress(text, &is_v4);
    if (!address.empty()) (is_v4 ? entry.V4 : entry.V6).push_back(std::move(address));
  }
  if (entry.V4.empty() && entry.V6.empty()) return std::nullopt;
  return entry;
}

// Takes hosts of the run until none is left or ctx ends.
runtime::Task<void> ResolveHosts(runtime::Context ctx, runtime::BlockingPool& lookups,
                                 std::shared_ptr<RefreshRun> run, HostResolver resolver,
                                 logger::Logger logger, std::string name) {
  while (auto host = run->Next()) {
    auto call =
        runtime::RunBlocking(lookups, ctx, [resolver, host = *host] { return resolver(host); });
    kit::errors::Result<std::vector<std::string>> addresses = co_await std::move(call);
    // A refresh that has timed out or been cancelled discards whatever this lookup returned.
    if (ctx.Err()) break;
    if (!addresses) {
      logger.Debugf("ReliableHostMap({}) resolveOne {} -> {}", name, *host, addresses.error());
      continue;
    }
    logger.Debugf("ReliableHostMap({}) resolveOne {} -> {}", name, *host, *addresses);
    if (auto entry = EntryOf(*host, *addresses)) {
      std::lock_guard lock(run->mutex);
      run->results.insert_or_assign(*host, std::move(*entry));
    }
  }
  // Reached on both the drained-queue and the break path, so each task matches exactly one Add in
  // Refresh.
  run->done.Done();
}

}  // namespace

// A refresh task enters before it touches the map and leaves when it ends;
// the map's destructor closes the gate and waits for those inside.
struct ReliableHostMap::TaskGate {
  std::mutex mutex;
  std::condition_variable left;
  int inside = 0;       // guarded by mutex
  bool closed = false;  // guarded by mutex

  // Returns false once Close has run, so a task scheduled during destruction does nothing.
  bool Enter() {
    std::lock_guard lock(mutex);
    if (closed) return false;
    ++inside;
    return true;
  }
  void Leave() {
    std::lock_guard lock(mutex);
    if (--inside == 0) left.notify_all();
  }
  void Close() {
    std::unique_lock lock(mutex);
    closed = true;
    // Close waits, holding no lock while it sleeps, until every task that entered has left;
    // cancel_ must already have run so they can finish.
    left.wait(lock, [this] { return inside == 0; });
  }
};

// make is called only after Enter succeeds, so Refresh and RefreshEvery, which use this, never
// start once the gate is closed. The gate is held by shared_ptr so it outlives the map, and Leave
// runs from a destructor on every way out of the coroutine.
runtime::Task<void> ReliableHostMap::InsideGate(std::shared_ptr<TaskGate> gate,
                                                std::function<runtime::Task<void>()> make) {
  if (!gate->Enter()) co_return;
  struct Leave {
    TaskGate& gate;
    ~Leave() { gate.Leave(); }
  } leave{*gate};
  auto task = make();
  co_await std::move(task);
}

// Duplicate address texts are removed while the first-seen order is kept; for example a, b, a
// becomes a, b.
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

ReliableHostMap::ReliableHostMap(runtime::BlockingPool& lookups, runtime::Context ctx,
                                 const runtime::Clock& clock, logger::Logger logger,
                                 ReliableHostmapConfig config, HostMap table, HostResolver resolver)
    : clock_(clock),
      lookups_(lookups),
      logger_(std::move(logger)),
      config_(std::move(config)),
      resolver_(std::move(resolver)),
      table_(std::move(table)),
      gate_(std::make_shared<TaskGate>()) {
  // The map gets its own cancellable child context, so the destructor can stop its tasks without
  // ending the caller's context.
  std::tie(ctx_, cancel_) = runtime::WithCancel(ctx);
}

ReliableHostMap::~ReliableHostMap() {
  // Cancelling before Close matters: otherwise Close would wait on RefreshEvery, which is asleep
  // for a whole RefreshInterval.
  cancel_();
  gate_->Close();
}

HostMap ReliableHostMap::Table() const {
  std::shared_lock lock(table_mutex_);
  return table_;
}

void ReliableHostMap::StartRefresh() {
  // The atomic exchange makes only the first caller start the tasks, even when Lookups race. The
  // first task refreshes at once with InitialRefreshTimeout; the loop waits RefreshInterval before
  // each of its refreshes.
  if (!Enabled() || started_.exchange(true)) return;
  logger_.Infof("ReliableHostMap({}) starting refresh loop", name_);
  // Inside the gate the tasks use the map freely: its destructor waits for them.
  runtime::StartLabeledTask(
      ctx_, {{"role", "reliable-host-map-first-refresh"}, {"origin", "hostmap.ReliableHostMap"}},
      [this, gate = gate_](runtime::Context ctx) {
        return InsideGate(gate, [this, ctx] { return Refresh(ctx, config_.InitialRefreshTimeout); });
      });
  runtime::StartLabeledTask(
      ctx_, {{"role", "reliable-host-map-refresh-loop"}, {"origin", "hostmap.ReliableHostMap"}},
      [this, gate = gate_](runtime::Context ctx) {
        return InsideGate(gate, [this, ctx] { return RefreshEvery(ctx); });
      });
}

runtime::Task<void> ReliableHostMap::RefreshEvery(runtime::Context ctx) {
  for (;;) {
    auto sleep = clock_.Sleep(ctx, config_.RefreshInterval);
    kit::errors::Error err = co_await std::move(sleep);
    // Sleep reports an error once ctx ends, which is the loop's only exit.
    if (err) co_return;
    auto refresh = Refresh(ctx, config_.RefreshTimeout);
    co_await std::move(refresh);
  }
}

runtime::Task<void> ReliableHostMap::Refresh(runtime::Context ctx, std::chrono::nanoseconds limit) {
  const auto started = clock_.Now();
  logger_.Debugf("ReliableHostMap({}) refreshing", name_);
  auto run = std::make_shared<RefreshRun>();
  // Table() returns a copy taken under the shared lock, so this run works on a snapshot of the
  // hosts.
  for (const auto& [host, entry] : Table()) run->queue.push_back(host);
  // Fewer than one task would leave the refresh waiting for ever.
  const std::size_t workers = std::min<std::size_t>(
      static_cast<std::size_t>(std::max(config_.ResolveWorkers, 1)), run->queue.size());
  // The timeout runs on the map's own clock and ends every resolving task of this run.
  auto [refresh_ctx, cancel] = runtime::WithTimeout(ctx, clock_, limit);
  for (std::size_t i = 0; i < workers; ++i) {
    // Add comes before the task starts, so Wait cannot return before the task has counted itself.
    run->done.Add();
    runtime::StartLabeledTask(
        refresh_ctx, {{"role", "reliable-host-map-resolve"}, {"origin", "hostmap.ReliableHostMap"}},
        [lookups = &lookups_, run, resolver = resolver_, logger = logger_,
         name = name_](runtime::Context task_ctx) {
          return ResolveHosts(task_ctx, *lookups, run, resolver, logger, name);
        });
  }
  auto resolved = run->done.Wait();
  co_await std::move(resolved);
  // cancel releases the timeout once the run is over.
  cancel();
  std::map<std::string, HostMapEntry> results;
  {
    std::lock_guard lock(run->mutex);
    results = std::move(run->results);
  }
  {
    std::unique_lock lock(table_mutex_);
    bool changed = false;
    for (auto& [host, entry] : results) {
      auto& slot = table_[host];
      // Unchanged entries are skipped, so generation_ rises only when some host's address lists
      // actually differ.
      if (slot.V4 == entry.V4 && slot.V6 == entry.V6) continue;
      slot = std::move(entry);
      changed = true;
    }
    if (changed) ++generation_;
  }
  logger_.Dur("elapsed_ms", clock_.Now() - started).Infof("ReliableHostMap({}) refreshed", name_);
  // Table() is called after the unique lock is released; taking the shared lock while still
  // holding it would deadlock.
  logger_.Debugf("ReliableHostMap({}) liveMap: {}", name_, FormatHostMap(Table()));
}

ReliableHostMap::LookupResult ReliableHostMap::Lookup(std::string_view network,
                                                      std::string_view target) {
  // The first Lookup also starts the background refresh.
  StartRefresh();
  const auto [host, port] = kit::netaddr::SplitHostPortLenient(target);
  std::vector<std::string> preferred;
  std::vector<std::string> other;
  {
    std::shared_lock lock(table_mutex_);
    auto found = table_.find(host);
    if (found == table_.end()) {
      logger_.Debugf("ReliableHostMap({}) lookup {} -> not in map", name_, target);
      // An empty result has Found false and no addresses.
      return {};
    }
    // A network ending in '6', such as tcp6, puts IPv6 first; tcp and tcp4 put IPv4 first.
    const bool v6_first = network.ends_with('6');
    preferred = v6_first ? found->second.V6 : found->second.V4;
    other = v6_first ? found->second.V4 : found->second.V6;
  }
  // Shuffling happens within each family only, so the preferred family stays first while callers
  // spread across its addresses.
  Shuffle(preferred);
  Shuffle(other);
  // For example, tcp6 with V4 {a} and V6 {b, c} gives b and c in random order, then a, each joined
  // with the target's port.
  LookupResult result{{}, true};
  for (const auto* family : {&preferred, &other}) {
    for (const auto& address : *family) {
      result.Addresses.push_back(JoinHostOptionalPort(address, port));
    }
  }
  return result;
}

}  // namespace zendor::capability::hostmap
