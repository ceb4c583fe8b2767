/*
 * Puts the control channel together and starts it. The remote operations are started over the
 * registry first. The supervised service, the pprof service, the notice subscriber and the remote
 * operations server are then registered on one server, which runs inside a labelled task. When Run
 * ends, its error picks the outcome: no error and cancellation are logged as warnings, and any
 * other error is captured.
 */
#include "controlch/start.h"

#include "capability/pprof_service.h"
#include "capability/server.h"
#include "controlch/control_channel_service.h"
#include "controlch/health_checks.h"
#include "lib/kit/runtime/task.h"
#include "lib/kit/runtime/task_registry.h"
#include "logger/process.h"
#include "socket/pvx_server.h"

namespace zendor::controlch {

namespace runtime = kit::runtime;

void Start(runtime::Context ctx, std::shared_ptr<Zendor> zendor,
           std::shared_ptr<socket::PVXZendor> remote, runtime::BlockingPool& status_calls,
           runtime::BlockingPool& lookups, runtime::BlockingPool& local_work) {
  auto checker = NewHealthChecker(zendor);
  // The services live as long as the task that serves them.
  auto supervised = std::make_shared<ControlChannelService>(zendor, std::move(checker));
  auto pprof = std::make_shared<capability::BasePprofService>(local_work, ctx);
  auto subscriber = std::make_shared<DeviceProfileSubscriber>();
  auto pvx = std::make_shared<socket::PVXServer>(status_calls, lookups, local_work);
  // The remote operations start on ctx before the server that exposes them runs.
  pvx->Start(ctx, std::move(remote));

  runtime::StartLabeledTask(
      std::move(ctx), {{"role", "control-channel-server"}, {"origin", "controlch.Server.Start"}},
      [supervised, pprof, subscriber, pvx,
       &local_work](runtime::Context ctx) -> runtime::Task<void> {
        capability::Server server(local_work);
        server.RegisterService(supervised.get());
        server.RegisterService(pprof.get());
        server.RegisterService(subscriber.get());
        server.RegisterService(pvx.get());
        auto run = server.Run(ctx);
        kit::errors::Error err = co_await std::move(run);
        // A run that returns no error is still logged, as a warning.
        if (!err) {
          logger::Warn("control-channel server stopped, returned nil");
        } else if (kit::errors::Is(err, runtime::Canceled)) {
          logger::Warn("control-channel server stopped - context cancelled");
        } else {
          logger::CaptureError("control-channel server stopped", err);
        }
      });
}

}  // namespace zendor::controlch
