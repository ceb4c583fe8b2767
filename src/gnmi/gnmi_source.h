#pragma once

#include <memory>

#include "gnmi/target.h"
#include "lib/kit/runtime/blocking_pool.h"
#include "lib/kit/runtime/clock.h"

namespace zendor::gnmi {

// A real target reached through the gNMI client library; subscriptions retry
// one minute after a failure.
class GnmiStreamingTelemetrySource : public StreamingTelemetryTarget {
 public:
  explicit GnmiStreamingTelemetrySource(std::unique_ptr<gnmilib::Target> target);

  kit::runtime::Task<kit::errors::Result<std::shared_ptr<const ::gnmi::CapabilityResponse>>>
  Capabilities(kit::runtime::Context ctx) override;
  kit::runtime::Task<kit::errors::Error> Close() override;
  std::string ConnState() override;
  kit::runtime::Task<kit::errors::Error> CreateClient(kit::runtime::Context ctx) override;
  std::string GetAddress() override;
  std::pair<kit::runtime::Channel<gnmilib::SubscribeResponse>,
            kit::runtime::Channel<gnmilib::TargetError>>
  ReadSubscriptions() override;
  kit::runtime::Task<void> Subscribe(kit::runtime::Context ctx,
                                     std::shared_ptr<const ::gnmi::SubscribeRequest> request,
                                     std::string name) override;
  kit::runtime::Task<kit::errors::Result<Responses>> SubscribeOnce(
      kit::runtime::Context ctx, std::shared_ptr<const ::gnmi::SubscribeRequest> request) override;

 private:
  std::unique_ptr<gnmilib::Target> target_;
};

// The library's error for a target without an address is returned as is.
kit::errors::Result<std::unique_ptr<StreamingTelemetryTarget>> NewGnmiStreamingTelemetrySource(
    const TargetOptions& options, kit::runtime::BlockingPool& watchers,
    const kit::runtime::Clock& clock = kit::runtime::RealClock());

class GnmiStreamingTelemetrySourceFactory : public StreamingTelemetrySourceFactory {
 public:
  // The targets' dials are watched on watchers' threads and the clock runs
  // their retry timers; both must outlive them.
  explicit GnmiStreamingTelemetrySourceFactory(
      kit::runtime::BlockingPool& watchers,
      const kit::runtime::Clock& clock = kit::runtime::RealClock())
      : watchers_(watchers), clock_(clock) {}

  kit::errors::Result<std::unique_ptr<StreamingTelemetryTarget>> NewStreamingTelemetrySource(
      const TargetOptions& options) override {
    return NewGnmiStreamingTelemetrySource(options, watchers_, clock_);
  }

 private:
  kit::runtime::BlockingPool& watchers_;
  const kit::runtime::Clock& clock_;
};

}  // namespace zendor::gnmi
