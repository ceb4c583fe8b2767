#include "cmd/run.h"

#include <csignal>
#include <future>
#include <memory>
#include <string>

#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/strand.hpp>

#include "capability/hostmap/global.h"
#include "capability/metrics_manager.h"
#include "capability/partition.h"
#include "cmd/parse_args.h"
#include "lib/kit/env/env.h"
#include "lib/kit/runtime/clock.h"
#include "lib/kit/runtime/io.h"
#include "lib/kit/runtime/task_registry.h"
#include "logger/line.h"
#include "logger/process.h"
#include "logger/writer.h"
#include "shutdown/manager.h"
#include "ticker/delay.h"

namespace zendor::cmd {

namespace {

using kit::runtime::Context;

constexpr auto kShutdownRecheckInterval = std::chrono::seconds(5);
// How long the orderly stop waits for the labelled tasks to end.
constexpr auto kTaskStopDeadline = std::chrono::seconds(10);

bool DelaysOff(const Args& args) {
  return args.Debug || args.NoDelay || (!args.RunNTimes.empty() && args.RunNTimes != "0");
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

// An exception that escaped a task: one panic entry with the task's labels on
// standard error; the runtime then ends the process with status 2.
void ReportTaskPanic(std::string_view message, const kit::runtime::Labels& labels) {
  logger::Line line;
  line.Level(logger::Level::Panic);
  for (const kit::runtime::Label& label : labels) line.Field(label.Key, label.Value);
  line.Time();
  line.Message(message);
  (void)logger::StderrWriter()->Write(line.Finish());
}

void WaitUntilDone(const Context& ctx) {
  std::promise<void> done;
  kit::runtime::DoneRegistration registration = ctx.OnDone([&done] { done.set_value(); });
  done.get_future().wait();
}

// Joins the labelled tasks, which end with the process context, and names
// those still running when the deadline passes.
void WaitForTasks() {
  const kit::runtime::Clock& clock = kit::runtime::RealClock();
  for (const kit::runtime::TaskInfo& task :
       kit::runtime::TaskRegistry::Wait(clock, clock.Now() + kTaskStopDeadline)) {
    logger::Warn("task still running at stop", "labels", kit::runtime::LabelsText(task.Labels));
  }
}

}  // namespace

kit::errors::Error Run(Context root, kit::runtime::CancelFunc cancel_root,
                       kit::runtime::WaitGroup& /*wait_group*/,
                       const std::vector<std::string>& argv) {
  Args args = ParseArgsOrExit(argv);

  logger::Infof("initializing {}", args.Version());
  logger::Infof("cluster status: enabled={} index={}",
                kit::env::Get("TARVIX_GROUP_ID").value_or("") != "", capability::GroupIndex());

  if (DelaysOff(args)) {
    logger::Info("startup delay disabled");
    ticker::Delay = false;
  }
  ApplyLogSpecification(args.Log);
  capability::hostmap::SetupReliableTarvixDNS(root, *logger::GetLogger());

  kit::runtime::SetTaskExceptionReporter(ReportTaskPanic);
  kit::runtime::Runtime::Process().Start();
  auto [ctx, stop] = kit::runtime::WithCancel(root);
  StopSignals signals(stop);

  auto metrics = capability::NewMetricsManager();
  auto shutdown_manager =
      shutdown::NewShutdownManager(stop, *metrics, kit::runtime::RealClock(), kShutdownRecheckInterval);
  kit::runtime::StartLabeledTask(ctx, {{"role", "shutdown-manager"}, {"origin", "main"}},
                                 [shutdown_manager](Context task_ctx) {
                                   return shutdown_manager->Run(task_ctx);
                                 });

  WaitUntilDone(ctx);
  logger::Info("shutting down");
  WaitForTasks();
  signals.Release();
  cancel_root();
  return ctx.Err();
}

}  // namespace zendor::cmd
