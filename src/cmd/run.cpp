#include "cmd/run.h"

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/strand.hpp>

#include "capability/hostmap/global.h"
#include "capability/metrics_manager.h"
#include "capability/partition.h"
#include "cmd/backends.h"
#include "cmd/control_channel.h"
#include "cmd/debug_listener.h"
#include "cmd/load_config.h"
#include "cmd/local_api.h"
#include "cmd/outgoing_pools.h"
#include "cmd/parse_args.h"
#include "cmd/process_profiles.h"
#include "cmd/run_n_times.h"
#include "config/bundle/initial_load.h"
#include "config/bundle/reconciler.h"
#include "config/device.h"
#include "config/env_file.h"
#include "config/main/main_config.h"
#include "export/exporter.h"
#include "legacymetadata/group_populator/http_group_populator.h"
#include "lib/kit/env/env.h"
#include "lib/kit/gotext/duration.h"
#include "lib/kit/runtime/blocking_pool.h"
#include "lib/kit/runtime/clock.h"
#include "lib/kit/runtime/io.h"
#include "lib/kit/runtime/signal.h"
#include "lib/kit/runtime/task.h"
#include "lib/kit/runtime/task_registry.h"
#include "lib/starlark/modules/modules.h"
#include "logger/process.h"
#include "metrics/global_metrics.h"
#include "sentry/init.h"
#include "shutdown/manager.h"
#include "ticker/delay.h"
#include "ticker/interval.h"
#include "ticker/randomizer.h"
#include "zendor/new.h"
#include "zendor/zendor.h"

namespace zendor::cmd {

namespace {

using kit::runtime::Context;

constexpr auto kShutdownRecheckInterval = std::chrono::seconds(5);
// How long the stop may take, drain of queued records included, from the end
// of the process context to the exit.
constexpr auto kStopDeadline = std::chrono::seconds(15);
// Set, it replaces the stop deadline: tests reach what happens past it
// without waiting for one.
constexpr std::string_view kStopDeadlineVariable = "ZENDOR_TEST_STOP_DEADLINE";
// The most the exit gives the error reports still queued, within the stop
// deadline: an error-report endpoint that hangs must not hold the exit.
constexpr auto kErrorReportsAtExit = std::chrono::seconds(2);

bool DelaysOff(const Args& args) {
  return args.Debug || args.NoDelay || (!args.RunNTimes.empty() && args.RunNTimes != "0");
}

// Report scripts read the current time as that Unix second.
void FreezeScriptTime(std::int64_t unix_seconds) {
  logger::Debugf("script time frozen to {}", unix_seconds);
  const auto frozen = std::chrono::system_clock::time_point(std::chrono::seconds(unix_seconds));
  starlark::modules::SetNow([frozen] { return frozen; });
}

// The configuration, falling back to the --dir entries alone when loading
// with the optional directories fails; that first error is returned as the
// custom-profile status. Each load resolves the bundle with a backend and
// signals of its own; those of the load returned are the reconciler's.
std::tuple<LoadedConfig, config::InitialLoad, kit::errors::Error> LoadWithFallback(
    Context ctx, const kit::metrics::Manager& metrics, const kit::runtime::Signal& request,
    const Args& args) {
  auto exit = [request] { request.Fire(); };
  const config::InitialLoad first_load;
  auto first = LoadConfig(ctx, metrics, exit, first_load, args, ConfigDirectories(args));
  if (first) return {*first, first_load, kit::errors::Error()};
  if (args.OptionalConfigs.empty()) logger::Fatal("could not load config", first.error());
  logger::Warn("could not load with optional configs, trying without", "error",
               first.error().Message());
  const config::InitialLoad second_load;
  auto second = LoadConfig(ctx, metrics, exit, second_load, args, args.Configs);
  if (!second) logger::Fatal("could not load config even discarding optionals", second.error());
  return {*second, second_load, first.error()};
}

// Waits for the bundle tasks' restart request, which ends the process.
kit::runtime::Task<void> WatchShutdownRequest(Context ctx, kit::runtime::Signal request,
                                              std::shared_ptr<shutdown::Manager> shutdown) {
  auto wait = request.Wait(ctx);
  const bool requested = co_await std::move(wait);
  if (!requested) co_return;
  logger::Info("device profile update requested shutdown");
  shutdown->Shutdown();
}

// One task queues them all: a round trip from this thread to the runtime per
// device would wait behind the work of every device queued before it.
kit::runtime::Task<void> QueueDevices(Context ctx, std::shared_ptr<zendor::Zendor> z,
                                      std::vector<std::shared_ptr<config::Device>> devices) {
  for (const std::shared_ptr<config::Device>& dev : devices) {
    if (!capability::IsPartitionAssigned(dev->Name)) {
      logger::Info("skipping device", "device", dev->Name, "action", "skip", "reason",
                   "not assigned to this partition");
      continue;
    }
    auto queued = z->AddDevice(ctx, dev, zendor::DeviceOrigin::Configured);
    co_await std::move(queued);
  }
}

// Every device holds descriptors of its own (its SNMP sockets): the usual
// soft limit of 1024 would stop devices from a few hundred on, while the hard
// limit is there to be taken.
void RaiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    logger::Warn("descriptor limit unknown", "error", std::strerror(errno));
    return;
  }
  const rlim_t soft = limit.rlim_cur;
  limit.rlim_cur = limit.rlim_max;
  if (soft < limit.rlim_max && ::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
    logger::Warn("descriptor limit not raised", "error", std::strerror(errno), "soft", soft,
                 "hard", limit.rlim_max);
    return;
  }
  logger::Info("descriptor soft limit set to the hard limit", "soft", soft, "hard", limit.rlim_max);
}

void ApplyLogSpecification(const Log& log) {
  logger::SetGlobalLevel(log.Level);
  // "influx" follows the global level unless the log specification names it.
  logger::SetModuleLevel(logger::Module::Influx, log.Level);
  for (const auto& [module, level] : log.Module) {
    logger::SetModuleLevel(module, level);
  }
}

// SIGINT and SIGTERM cancel the process context until Release, after which
// they take the system's default action again.
class StopSignals {
 public:
  explicit StopSignals(kit::runtime::CancelFunc cancel)
      : strand_(boost::asio::make_strand(kit::runtime::Runtime::Process().Executor())),
        signals_(strand_, SIGINT, SIGTERM) {
    signals_.async_wait([cancel = std::move(cancel)](const boost::system::error_code& ec, int) {
      if (!ec) cancel();
    });
  }

  void Release() {
    std::promise<void> released;
    boost::asio::post(strand_, [&] {
      boost::system::error_code ignored;
      signals_.clear(ignored);
      signals_.cancel(ignored);
      released.set_value();
    });
    released.get_future().wait();
  }

 private:
  boost::asio::strand<boost::asio::io_context::executor_type> strand_;
  boost::asio::signal_set signals_;
};

// The process's first signal set opens a pipe, which Asio throws for when it
// finds no descriptor free.
kit::errors::Result<std::unique_ptr<StopSignals>> ClaimStopSignals(
    kit::runtime::CancelFunc cancel) {
  try {
    return std::make_unique<StopSignals>(std::move(cancel));
  } catch (const boost::system::system_error& e) {
    return tl::unexpected(kit::errors::New(e.what()));
  }
}

// An exception that escaped a task and ended it: one error entry with the
// task's labels.
void ReportTaskException(std::string_view message, const kit::runtime::Labels& labels) {
  logger::Logger log = *logger::GetLogger();
  for (const kit::runtime::Label& label : labels) log = log.Context({label.Key, label.Value});
  log.Error("task ended by an exception", kit::errors::New(message));
}

// A call that found every thread of its kind busy: one warning per wait.
void ReportBlockingWait(std::string_view kind, std::chrono::steady_clock::duration waited) {
  logger::Warn("outgoing call waited for a thread", "kind", kind, "waited",
               kit::gotext::FormatDuration(waited));
}

void WaitUntilDone(const Context& ctx) {
  std::promise<void> done;
  kit::runtime::DoneRegistration registration = ctx.OnDone([&done] { done.set_value(); });
  done.get_future().wait();
}

void LogStillRunning(const std::vector<kit::runtime::TaskInfo>& tasks) {
  for (const kit::runtime::TaskInfo& task : tasks) {
    logger::Warn("task still running at stop", "labels", kit::runtime::LabelsText(task.Labels));
  }
}

// Joins the labelled tasks, which end with the process context, and names
// those still running when the deadline passes.
void WaitForTasks(std::chrono::system_clock::time_point deadline) {
  LogStillRunning(kit::runtime::TaskRegistry::Wait(kit::runtime::RealClock(), deadline));
}

// What the boot hands on: the process context and its cancel function, and
// the claim on SIGINT and SIGTERM, which the stop releases.
struct Booted {
  Context ctx;
  kit::runtime::CancelFunc stop;
  std::unique_ptr<StopSignals> signals;
};

// Boot: applies the command line's process settings (delays, script time,
// log levels, descriptor limit, environment file) and starts the runtime;
// returns the process context, which SIGINT and SIGTERM now cancel.
Booted Boot(Context root, const Args& args) {
  logger::Infof("initializing {}", args.Version());
  logger::Infof("cluster status: enabled={} index={}",
                kit::env::Get("TARVIX_GROUP_ID").value_or("") != "", capability::GroupIndex());

  if (DelaysOff(args)) {
    logger::Info("startup delay disabled");
    ticker::Delay = false;
  }
  if (args.Freeze != 0) FreezeScriptTime(args.Freeze);
  ApplyLogSpecification(args.Log);
  RaiseDescriptorLimit();
  // Before the host map is made and any task runs, so that every reader of
  // the environment sees what the file sets.
  if (!args.Env.empty()) {
    if (kit::errors::Error err = config::SetEnvVars(args.Env)) {
      logger::Fatal("invalid environment file", err);
    }
  }
  kit::runtime::SetTaskExceptionReporter(ReportTaskException);
  kit::runtime::SetBlockingWaitReporter(ReportBlockingWait);
  if (kit::errors::Error err = kit::runtime::Runtime::Process().Start()) {
    logger::Fatal("could not start the runtime", err);
  }
  auto [ctx, stop] = kit::runtime::WithCancel(root);
  // Under the process context: its refresh loop ends with the stop, which
  // waits for every task; the drain still reads the table it holds.
  capability::hostmap::SetupReliableTarvixDNS(ctx, *logger::GetLogger(), Pools().NameLookup);
  auto signals = ClaimStopSignals(stop);
  if (!signals) logger::Fatal("could not claim SIGINT and SIGTERM", signals.error());
  // Under the process context, so that the orderly stop need not wait for it.
  StartDebugListener(ctx);
  return {ctx, stop, std::move(*signals)};
}

// What the load and build hand on to the serve; gone before the stop waits
// for the process wait group.
struct Built {
  std::shared_ptr<config::Config> cfg;
  std::shared_ptr<kit::metrics::Manager> metrics;
  std::shared_ptr<shutdown::Manager> shutdown_manager;
  std::shared_ptr<config::Reconciler> reconciler;
  std::shared_ptr<legacymetadata::group_populator::HttpGroupPopulator> populator;
  // The device factory keeps its address.
  std::unique_ptr<const ticker::IntervalFactory> intervals;
  std::shared_ptr<zendor::Zendor> registry;
};

// Load and build: the configuration (falling back without the optional
// directories), the global metrics, the shutdown manager, the reconciler and
// the registry with its exporters; of the serving tasks only the restart
// watcher runs yet.
Built LoadAndBuild(const Booted& booted, const Args& args, kit::runtime::WaitGroup& wait_group) {
  auto metrics = capability::NewMetricsManager();
  const kit::runtime::Signal shutdown_request;
  auto [loaded, initial_load, custom_profile_status] =
      LoadWithFallback(booted.ctx, *metrics, shutdown_request, args);
  const std::shared_ptr<config::Config> cfg = loaded.Config;

  logger::SetDeviceProfileBundleVersion(cfg->Config.Version);
  if (kit::errors::Error err = metrics::InitGlobalMetrics(*metrics, cfg->Config.Version)) {
    logger::Fatal("could not initialize metrics manager", err);
  }
  if (custom_profile_status) metrics::GlobalMetric.CustomProfileErrors.Inc();

  auto shutdown_manager = shutdown::NewShutdownManager(booted.stop, *metrics,
                                                       kit::runtime::RealClock(),
                                                       kShutdownRecheckInterval);
  kit::runtime::StartLabeledTask(
      booted.ctx, {{"role", "device-profile-shutdown-watcher"}, {"origin", "Run"}},
      [shutdown_request, shutdown_manager](Context c) {
        return WatchShutdownRequest(c, shutdown_request, shutdown_manager);
      });
  auto reconciler =
      config::NewReconciler(std::move(loaded.Bundle), cfg->Config.Update, cfg->Config.Version,
                            initial_load, shutdown_manager, *metrics);
  auto intervals = std::make_unique<const ticker::IntervalFactory>(
      ticker::NewIntervalFactory(std::make_shared<ticker::DefaultRandomizer>()));
  const std::string company_id = kit::env::Get("TARVIX_COMPANY_ID").value_or("");
  auto populator = legacymetadata::group_populator::NewHttpGroupPopulator(
      booted.ctx, Pools().InterfaceMetadata, "", company_id, kit::runtime::RealClock(), *metrics,
      logger::Context({"company_id", company_id}));
  auto made = zendor::New(*cfg, *intervals, shutdown_manager, metrics, populator, NewBackends(args),
                          Pools().NameLookup, Pools().Blocking, wait_group);
  if (!made) logger::Fatal("startup error", made.error());
  std::shared_ptr<zendor::Zendor> z = *made;
  z->SetCustomDeviceProfilesStatus(custom_profile_status);
  if (kit::errors::Error err = sentry::Init(
          {cfg->Agent.ID, cfg->Agent.CompanyID, cfg->Agent.Version, cfg->Config.Version},
          Pools().ErrorReport)) {
    logger::Error("sentry.Init", err);
  }
  return {cfg, metrics, shutdown_manager, reconciler, populator, std::move(intervals), z};
}

// Serve: starts the registry and queues the configured devices, then the
// local HTTP API, the shutdown manager, the reconciler and the control
// channel; runs a --run-n-times run and asks for the stop after it. Returns
// once the process context has ended, with what the run gave.
RanNTimes Serve(Context ctx, const Args& args, const Built& built,
                kit::runtime::WaitGroup& wait_group) {
  const std::shared_ptr<zendor::Zendor>& z = built.registry;
  const bool polling_off = !args.RunNTimes.empty();
  kit::runtime::StartLabeledTask(ctx, {{"role", "zendor"}, {"origin", "main"}},
                                 [z, polling_off](Context c) { return z->Start(c, polling_off); });
  kit::runtime::RunSync(QueueDevices(ctx, z, built.cfg->Devices));
  StartLocalApi(ctx, wait_group, args.Socket, built.cfg->Socket, NewRegistryOperations(z),
                NewProcessProfiles());

  kit::runtime::StartLabeledTask(
      ctx, {{"role", "shutdown-manager"}, {"origin", "main"}},
      [shutdown_manager = built.shutdown_manager](Context task_ctx) {
        return shutdown_manager->Run(task_ctx);
      });
  kit::runtime::StartLabeledTask(ctx, {{"role", "config-reconciler"}, {"origin", "main"}},
                                 [reconciler = built.reconciler](Context c) {
                                   return reconciler->Run(c);
                                 });
  StartControlChannel(ctx, z, built.metrics);

  RanNTimes ran;
  if (!args.RunNTimes.empty()) {
    ran = RunNTimes(ctx, args, *z, *built.cfg);
    built.shutdown_manager->Shutdown();
  }
  WaitUntilDone(ctx);
  return ran;
}

std::chrono::nanoseconds StopDeadline() {
  const std::optional<std::string> text = kit::env::Get(kStopDeadlineVariable);
  if (!text) return kStopDeadline;
  auto parsed = kit::gotext::ParseDuration(*text);
  if (!parsed) logger::Fatal("invalid stop deadline", parsed.error(), "value", *text);
  return *parsed;
}

// The stop's first part: joins the labelled tasks until the stop deadline,
// releases SIGINT and SIGTERM and cancels the root context. Returns the
// deadline, which the rest of the stop keeps.
std::chrono::system_clock::time_point EndTasks(Booted& booted,
                                               const kit::runtime::CancelFunc& cancel_root) {
  const auto deadline = kit::runtime::RealClock().Now() + StopDeadline();
  logger::Info("shutting down");
  WaitForTasks(deadline);
  booted.signals->Release();
  cancel_root();
  return deadline;
}

// What the start-up and the serve leave to the rest of the stop.
struct Served {
  std::chrono::system_clock::time_point deadline;
  RanNTimes ran;
  std::shared_ptr<exporter::Exporter> exporters;
};

// Boot, load and build, serve and the stop's first part; what they made is
// gone when it returns, but the exporters.
Served StartAndServe(Context root, const kit::runtime::CancelFunc& cancel_root,
                     kit::runtime::WaitGroup& wait_group, const Args& args) {
  Booted booted = Boot(root, args);
  const Built built = LoadAndBuild(booted, args, wait_group);
  const RanNTimes ran = Serve(booted.ctx, args, built, wait_group);
  const auto deadline = EndTasks(booted, cancel_root);
  return {deadline, ran, built.registry->Exporters()};
}

// What the stop gives the exit status.
struct Stopped {
  // Whether every task and the process wait group ended by the deadline:
  // only then may the runtime be joined.
  bool joinable = false;
  // The records the exporters gave up on, each named by destination.
  std::size_t undelivered = 0;
};

// The stop's last part: waits for the process wait group (the local HTTP
// API's stop, the exporters' final flush) until the deadline, then reads
// what the exporters gave up on and lets them go. Past the deadline each
// destination gives up, named, what it still holds then, so that every
// record counted is named before the exit.
Stopped Stop(Served& served, const kit::runtime::WaitGroup& wait_group) {
  Stopped stopped;
  stopped.joinable = FinishStop(wait_group, served.deadline);
  if (!stopped.joinable) served.exporters->GiveUpHeld();
  stopped.undelivered = served.exporters->Undelivered();
  // Gone before the runtime stops, as everything else the start-up built.
  served.exporters.reset();
  return stopped;
}

}  // namespace

int Run(Context root, kit::runtime::CancelFunc cancel_root, kit::runtime::WaitGroup& wait_group,
        const std::vector<std::string>& argv) {
  const Args args = ParseArgsOrExit(argv);
  if (!args.RunNTimes.empty()) RunNTimesCount(args.RunNTimes);
  Served served = StartAndServe(root, cancel_root, wait_group, args);
  // Past the deadline a runtime thread may be held for good: it is not
  // joined, and the process exits all the same.
  const Stopped stopped = Stop(served, wait_group);
  sentry::Close(std::clamp<std::chrono::nanoseconds>(
      served.deadline - kit::runtime::RealClock().Now(), {}, kErrorReportsAtExit));
  const int status =
      args.RunNTimes.empty()
          ? 0
          : RanNTimesStatus(served.ran, stopped.undelivered, stopped.joinable);
  if (stopped.joinable) kit::runtime::Runtime::Process().Stop();
  return status;
}

bool FinishStop(const kit::runtime::WaitGroup& wait_group,
                std::chrono::system_clock::time_point deadline) {
  // A labelled task still running may hold a runtime thread for good.
  if (wait_group.WaitBlocking(kit::runtime::RealClock(), deadline) &&
      kit::runtime::TaskRegistry::Size() == 0) {
    return true;
  }
  logger::Warn("stop deadline passed");
  LogStillRunning(kit::runtime::TaskRegistry::Snapshot());
  return false;
}

}  // namespace zendor::cmd
