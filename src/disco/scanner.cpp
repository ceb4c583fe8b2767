/*
 * Runs discovery scans of one cluster. ScanOnce loads the persister on the files pool and builds a
 * fresh shared Scan. It starts Prepare, which starts the workers and feeds the cluster's ranges
 * into submit, and Process, which walks each range and sends unknown, unexcluded addresses into
 * work. It then waits for the workers and saves on a background context. Shutdown cascades through
 * the channels: Prepare closes submit, which ends Process's receive loop, and Process then closes
 * work. Start repeats ScanOnce on a ticker when the interval is positive.
 */
#include "disco/scanner.h"

#include <algorithm>
#include <atomic>

#include <fmt/format.h>

#include "disco/address_walk.h"
#include "disco/worker.h"
#include "lib/kit/runtime/blocking.h"
#include "lib/kit/runtime/io.h"
#include "lib/kit/runtime/task_registry.h"
#include "lib/kit/runtime/wait_group.h"
#include "logger/process.h"
#include "ticker/ticker.h"

namespace zendor::disco {

namespace errors = kit::errors;
namespace runtime = kit::runtime;

namespace {

// What one scan's tasks share; they may outlive the scanner's wait for them
// by a step, so they hold it, not the scanner.
struct Scan {
  std::shared_ptr<const config::Cluster> cluster;
  int workers = 0;
  DiscoveredQueue discovered;
  UndiscoveredQueue undiscovered;
  std::shared_ptr<Persister> persist;
  std::shared_ptr<Prober> poller;
  std::shared_ptr<const config::DeviceConfigurator> configurator;
  // Both channels hold kQueueCapacity items, so a send waits while the consumer is behind, and
  // Process runs only as fast as the workers take addresses.
  runtime::Channel<Prefix> submit{kQueueCapacity};
  runtime::Channel<Request> work{kQueueCapacity};
  // Addresses queued for the workers.
  std::atomic<long long> count = 0;
  ScanCounts outcomes;
  // ScanOnce adds the worker count before any worker starts and waits on this for the scan's end.
  runtime::WaitGroup workers_done;
};

runtime::Task<void> RunWorker(runtime::Context ctx, std::shared_ptr<Scan> scan) {
  // The Worker lives in this coroutine's frame. Holding scan keeps the channels, queues and
  // outcome counters it refers to alive for as long as it runs.
  Worker worker(scan->discovered, scan->undiscovered, scan->work, scan->persist, scan->poller,
                scan->outcomes);
  auto run = worker.Start(std::move(ctx), *scan->configurator, scan->workers_done);
  co_await std::move(run);
}

// Starts the workers and feeds them the cluster's ranges.
runtime::Task<void> Prepare(runtime::Context ctx, std::shared_ptr<Scan> scan) {
  // The workers start before any range is fed, so Process's sends into work have readers.
  for (int i = 0; i < scan->workers; ++i) {
    runtime::StartLabeledTask(
        ctx,
        {{"role", fmt::format("discovery-scanner-worker-{}/{}", i, scan->workers)},
         {"origin", "disco.Scanner.prepare"}},
        [scan](runtime::Context c) { return RunWorker(std::move(c), scan); });
  }
  for (const config::AddressPrefix& range : scan->cluster->Range) {
    // Feeding stops once ctx has ended or a send fails. Close still runs, so Process is not left
    // waiting.
    if (ctx.Err()) break;
    auto send = scan->submit.Send(ctx, Prefix{scan->cluster, range});
    errors::Error err = co_await std::move(send);
    if (err) break;
  }
  // Closing submit lets Process's Receive return no prefix once the queue is drained, which ends
  // its loop.
  scan->submit.Close();
}

// Walks each range and queues the addresses that are neither known nor
// excluded.
runtime::Task<void> Process(runtime::Context ctx, std::shared_ptr<Scan> scan) {
  const config::Cluster& cluster = *scan->cluster;
  bool stopped = false;
  while (!stopped) {
    auto next = scan->submit.Receive(ctx);
    std::optional<Prefix> prefix = co_await std::move(next);
    // No prefix means submit was closed and drained, or the receive did not deliver one, and
    // either way the walk is over.
    if (!prefix) break;
    logger::Debug("scanning", "cluster", cluster.Name, "prefix", prefix->prefix.Text);
    AddressWalk walk(prefix->prefix);
    while (std::optional<std::string> address = walk.Next()) {
      // Checked for each address, so a cancelled scan stops inside a large range instead of
      // finishing it.
      if (ctx.Err()) {
        stopped = true;
        break;
      }
      // Known matches the address text against both known names and known hosts, so a stored
      // device's host is not probed again.
      if (scan->persist->Known(*address) || cluster.Excludes(*address)) continue;
      auto send = scan->work.Send(ctx, Request{scan->cluster, *address});
      errors::Error err = co_await std::move(send);
      if (err) {
        stopped = true;
        break;
      }
      ++scan->count;
    }
  }
  // work is closed on every way out of the loop, so the workers see the end of the queue and
  // finish.
  scan->work.Close();
}

// Addresses in the cluster's ranges, counted up to limit.
long long AddressesUpTo(const config::Cluster& cluster, long long limit) {
  long long total = 0;
  for (const config::AddressPrefix& range : cluster.Range) {
    const int host_bits = (range.IPv6 ? 128 : 32) - range.Bits;
    if (host_bits >= 62) return limit;
    total += 1LL << host_bits;
    if (total >= limit) return limit;
  }
  return total;
}

// Without a worker the scan would end at once and leave its feeding tasks
// blocked on full queues; more workers than addresses would only wait.
int ScanWorkers(int requested, const config::Cluster& cluster) {
  const long long bound = AddressesUpTo(cluster, kMaxScanWorkers);
  return static_cast<int>(std::max(1LL, std::min<long long>(requested, bound)));
}

}  // namespace

// Discovered and Undiscovered are left to their member initializers, so each call gets two new
// queues with kQueueCapacity.
DiscoverySettings NewDiscoverySettings(
    runtime::BlockingPool& files, std::string persist, std::chrono::nanoseconds interval,
    int workers, std::shared_ptr<const config::DeviceConfigurator> configurator) {
  return DiscoverySettings{.files = files,
                           .persist = std::move(persist),
                           .interval = interval,
                           .workers = workers,
                           .configurator = std::move(configurator)};
}

// cluster_ is declared before workers_, so it is already built when ScanWorkers dereferences it in
// this initializer list.
Scanner::Scanner(config::Cluster cluster, const DiscoverySettings& settings,
                 const runtime::Clock& clock)
    : cluster_(std::make_shared<const config::Cluster>(std::move(cluster))),
      interval_(settings.interval),
      workers_(ScanWorkers(settings.workers, *cluster_)),
      discovered_(settings.Discovered),
      undiscovered_(settings.Undiscovered),
      files_(settings.files),
      persist_(std::make_shared<Persister>(settings.persist)),
      configurator_(settings.configurator),
      clock_(&clock) {}

runtime::Task<void> Scanner::Start(runtime::Context ctx, std::shared_ptr<Prober> poller) {
  poller_ = std::move(poller);
  // A zero or negative interval means one scan, after which Start returns.
  if (interval_ <= std::chrono::nanoseconds::zero()) {
    auto once = ScanOnce(ctx);
    co_await std::move(once);
    co_return;
  }
  // Started before the first scan, so that scans begin an interval apart.
  ticker::Ticker ticker = ticker::New(ticker::Interval(interval_), *clock_);
  auto started = ticker.Start(ctx);
  co_await std::move(started);
  for (;;) {
    // Checked before each scan, so an ended context stops Start even when a tick was already
    // delivered.
    if (ctx.Err()) co_return;
    auto scan = ScanOnce(ctx);
    co_await std::move(scan);
    auto next = ticker.C().Receive(ctx);
    auto tick = co_await std::move(next);
    // No tick arrives once ctx ends, and Start then returns.
    if (!tick) co_return;
  }
}

runtime::Task<void> Scanner::ScanOnce(runtime::Context ctx) {
  auto started = clock_->Now();
  logger::Info("discovery scan started", "cluster", cluster_->Name, "ranges",
               cluster_->Range.size(), "workers", workers_);
  int failures = 0;
  // Loading reads files, so it runs on the blocking pool. The lambda holds persist_ by shared_ptr,
  // so the persister stays alive while the load runs.
  auto load = runtime::RunBlocking(files_, ctx, [persist = persist_] { return persist->Load(); });
  errors::Error err = co_await std::move(load);
  // An ended ctx only cut the wait short; the scan ends at its first step.
  if (err && !ctx.Err()) {
    logger::CaptureError("load failed", err);
    ++failures;
  }

  // A new Scan for every scan gives fresh channels and zeroed counts, since the previous scan
  // closed its channels.
  auto scan = std::make_shared<Scan>();
  scan->cluster = cluster_;
  scan->workers = workers_;
  scan->discovered = discovered_;
  scan->undiscovered = undiscovered_;
  scan->persist = persist_;
  scan->poller = poller_;
  scan->configurator = configurator_;
  // Added before any worker task starts, so Wait cannot pass while a worker has yet to register.
  scan->workers_done.Add(workers_);
  runtime::StartLabeledTask(ctx, {{"role", "scanner-prepare"}, {"origin", "disco.Scanner.execute"}},
                            [scan](runtime::Context c) { return Prepare(std::move(c), scan); });
  runtime::StartLabeledTask(ctx, {{"role", "scanner-process"}, {"origin", "disco.Scanner.execute"}},
                            [scan](runtime::Context c) { return Process(std::move(c), scan); });
  // Only the workers are awaited. Prepare and Process may still be unwinding, and they hold the
  // Scan themselves.
  auto workers = scan->workers_done.Wait();
  co_await std::move(workers);

  // What was found is kept also when ctx has ended.
  auto save = runtime::RunBlocking(
      files_, runtime::Background(),
      [persist = persist_, cluster = cluster_->Name] { return persist->Save(cluster); });
  err = co_await std::move(save);
  if (err) {
    logger::CaptureError("save failed", err);
    ++failures;
  }
  // The log reports the addresses queued and the found and unused outcome counts, plus failures,
  // which counts a load error and a save error.
  logger::Dur("elapsed_ms", clock_->Now() - started)
      .Info("discovery scan ended", "cluster", cluster_->Name, "cancelled",
            static_cast<bool>(ctx.Err()), "addresses", scan->count.load(), "found",
            scan->outcomes.found.load(), "unused", scan->outcomes.unused.load(), "errors",
            failures);
}

std::vector<std::shared_ptr<Scanner>> ClustersToScanners(
    const std::vector<std::shared_ptr<const config::Cluster>>& clusters,
    const DiscoverySettings& settings, const runtime::Clock& clock) {
  std::vector<std::shared_ptr<Scanner>> scanners;
  for (const auto& cluster : clusters) {
    // Each cluster is copied into its scanner, and all the scanners share the settings' two
    // queues.
    scanners.push_back(std::make_shared<Scanner>(*cluster, settings, clock));
  }
  return scanners;
}

}  // namespace zendor::disco
