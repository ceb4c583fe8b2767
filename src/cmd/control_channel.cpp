/*
 * Adapts the registry to the interface the control channel expects, then starts that channel.
 * ControlChannelView forwards each query to the registry. It keeps the context given at start, so
 * that bundle reloads run under that context rather than under their requester's.
 * StartControlChannel builds the registry's front doors before the registry pointer is moved into
 * the view. It then hands both, together with the shared pools, to controlch::Start.
 */
#include "cmd/control_channel.h"

#include <string>

#include "cmd/outgoing_pools.h"
#include "cmd/registry_front_doors.h"
#include "controlch/start.h"
#include "controlch/zendor.h"
#include "lib/kit/runtime/task.h"
#include "zendor/zendor.h"

namespace zendor::cmd {

namespace {

// The registry as the control channel sees it.
class ControlChannelView final : public controlch::Zendor {
 public:
  ControlChannelView(kit::runtime::Context ctx, std::shared_ptr<zendor::Zendor> registry,
                     std::shared_ptr<kit::metrics::Manager> metrics)
      : ctx_(std::move(ctx)), registry_(std::move(registry)), metrics_(std::move(metrics)) {}

  std::string DeviceProfileBundleVersion() const override {
    return registry_->DeviceProfileVersion();
  }
  kit::errors::Error CustomDeviceProfileStatus() const override {
    return registry_->CustomDeviceProfilesStatus();
  }
  std::shared_ptr<kit::metrics::Manager> MetricsManager() const override { return metrics_; }
  kit::runtime::Task<kit::errors::Error> DeviceReloader(controlch::ReloadRequest request) override {
    // ctx_ is used in place of any context of the requester, so a reload is bound to the channel's
    // lifetime.
    return registry_->DeviceReloader(ctx_, std::move(request));
  }
  void Shutdown() override { registry_->Shutdown(); }

 private:
  kit::runtime::Context ctx_;
  std::shared_ptr<zendor::Zendor> registry_;
  std::shared_ptr<kit::metrics::Manager> metrics_;
};

}  // namespace

void StartControlChannel(kit::runtime::Context ctx, std::shared_ptr<zendor::Zendor> registry,
                         std::shared_ptr<kit::metrics::Manager> metrics) {
  // Built on its own statement first, because registry is moved into the view in the next call.
  std::shared_ptr<socket::PVXZendor> front_doors = NewRegistryFrontDoors(registry);
  controlch::Start(
      ctx, std::make_shared<ControlChannelView>(ctx, std::move(registry), std::move(metrics)),
      std::move(front_doors), Pools().DiscoveryStatus, Pools().NameLookup, Pools().Blocking);
}

}  // namespace zendor::cmd
