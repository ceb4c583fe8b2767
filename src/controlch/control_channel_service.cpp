/*
 * Serves the host agent's reload calls and the backend's device-profile notices. Each reload
 * handler runs as a coroutine under ServeUnary, which answers with the status it returns. Both
 * handlers reach the registry through the shared Zendor pointer. ReloadConfig waits on the
 * injected clock, so a test can hold and release the pause. The notice handler answers at once
 * through FinishUnary.
 */
#include "controlch/control_channel_service.h"

#include <chrono>
#include <utility>

#include "capability/partition.h"
#include "capability/unary_call.h"
#include "lib/kit/env/env.h"
#include "lib/kit/runtime/task.h"
#include "logger/process.h"

namespace zendor::controlch {
namespace {

namespace pb = tarvix::dravin::v202312;
namespace proxy = tarvix::dravin::proxy::v202312;
namespace runtime = kit::runtime;

// Running count first, index second; comparing the whole pair catches a change in either value.
std::pair<std::uint32_t, std::uint32_t> GroupShare() {
  return {capability::GroupRunningCount(), capability::GroupIndex()};
}

}  // namespace

ControlChannelService::ControlChannelService(std::shared_ptr<Zendor> zendor,
                                             kit::health::Checker checker,
                                             const runtime::Clock& clock)
    : BaseSupervisedService({capability::WithMetricsManager(zendor->MetricsManager()),
                             capability::WithKitHealth(std::move(checker))}),
      zendor_(std::move(zendor)),
      clock_(clock) {}

grpc::ServerUnaryReactor* ControlChannelService::ReloadConfig(
    grpc::CallbackServerContext* call, const pb::ReloadConfigRequest* request,
    pb::ReloadConfigResponse*) {
  return capability::ServeUnary(
      call, [this, request](runtime::Context) -> runtime::Task<grpc::Status> {
        // The share is read before any variable is set. A later failure returns early, so the
        // variables set before it stay set and no stop is considered.
        const auto before = GroupShare();
        // Values are never logged: the agent hands over credentials this way.
        for (const auto& var : request->runtime().env()) {
          if (auto err = kit::env::Set(var.name(), var.value())) {
            co_return grpc::Status(grpc::StatusCode::UNKNOWN, err.Message());
          }
        }
        // Setting a value equal to the current one, such as index "0" over "0", leaves the pair
        // equal and nothing stops.
        if (GroupShare() != before) {
          logger::Info("triggering a shutdown to apply the new dravin group count or index");
          // The stop comes after the pause even when the caller gives up waiting.
          auto pause = clock_.Sleep(runtime::Background(), std::chrono::seconds(2));
          co_await std::move(pause);
          // The OK answer is sent only after Shutdown has been asked.
          zendor_->Shutdown();
        }
        co_return grpc::Status::OK;
      });
}

grpc::ServerUnaryReactor* ControlChannelService::ReloadConfigBundle(
    grpc::CallbackServerContext* call, const pb::ReloadConfigBundleRequest* request,
    pb::ReloadConfigBundleResponse*) {
  return capability::ServeUnary(
      call, [this, request](runtime::Context) -> runtime::Task<grpc::Status> {
        const std::string& id = request->bundle_id();
        const std::string& path = request->bundle_path();
        logger::Info("received ReloadConfigBundle request", "id", id, "path", path);
        // Not the call's context: a caller giving up must not leave a half-done reload.
        auto reload = zendor_->DeviceReloader(ReloadRequest{id, path});
        // The reload is awaited to its end before the completion is logged. The completion line is
        // written whether or not the reload failed.
        kit::errors::Error err = co_await std::move(reload);
        if (err) {
          logger::CaptureError("ReloadConfigBundle failed", err, "bundle id", id, "path", path);
        }
        logger::Info("completed ReloadConfigBundle request, returning empty response", "id", id,
                     "path", path);
        co_return grpc::Status::OK;
      });
}

// Fields missing from the request are logged as empty strings; the answer is always OK.
grpc::ServerUnaryReactor* DeviceProfileSubscriber::DeviceProfileNotification(
    grpc::CallbackServerContext* call, const proxy::DeviceProfileNotificationRequest* request,
    proxy::DeviceProfileNotificationResponse*) {
  const auto& profile = request->profile();
  logger::Info("zendor received a device profile change notification BUT WILL IGNORE IT", "channel",
               profile.channel(), "version", profile.version(), "semver",
               profile.release().version());
  return capability::FinishUnary(call, grpc::Status::OK);
}

}  // namespace zendor::controlch
