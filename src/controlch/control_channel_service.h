#pragma once

#include <memory>

#include "capability/supervised_service.h"
#include "controlch/zendor.h"
#include "kit/health/checker.h"
#include "lib/kit/runtime/clock.h"
#include "tarvix/dravin/proxy/v202312/device_profile.grpc.pb.h"

namespace zendor::controlch {

// The collector's supervised service: metrics and state from the base, with
// the reloads of the runtime configuration and of the device-profile bundle.
class ControlChannelService final : public capability::BaseSupervisedService {
 public:
  // clock times the pause before a stop and must outlive the service.
  ControlChannelService(std::shared_ptr<Zendor> zendor, kit::health::Checker checker,
                        const kit::runtime::Clock& clock = kit::runtime::RealClock());

  // Sets the request's environment in order; the first failure is the
  // call's. When the group's running count or index changed, waits 2 s and
  // asks for the orderly stop before answering: the new share takes effect
  // at the next start.
  grpc::ServerUnaryReactor* ReloadConfig(
      grpc::CallbackServerContext* call,
      const tarvix::dravin::v202312::ReloadConfigRequest* request,
      tarvix::dravin::v202312::ReloadConfigResponse* response) override;

  // Reloads the devices from the bundle path. A failure is captured, not
  // answered: the host agent always sees success.
  grpc::ServerUnaryReactor* ReloadConfigBundle(
      grpc::CallbackServerContext* call,
      const tarvix::dravin::v202312::ReloadConfigBundleRequest* request,
      tarvix::dravin::v202312::ReloadConfigBundleResponse* response) override;

 private:
  const std::shared_ptr<Zendor> zendor_;
  const kit::runtime::Clock& clock_;
};

// Logs the backend's notice of another device-profile release and ignores
// it: bundle changes arrive through ReloadConfigBundle.
class DeviceProfileSubscriber final
    : public tarvix::dravin::proxy::v202312::DeviceProfileSubscriberService::CallbackService {
 public:
  grpc::ServerUnaryReactor* DeviceProfileNotification(
      grpc::CallbackServerContext* call,
      const tarvix::dravin::proxy::v202312::DeviceProfileNotificationRequest* request,
      tarvix::dravin::proxy::v202312::DeviceProfileNotificationResponse* response) override;
};

}  // namespace zendor::controlch
