#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gnmi/target.h"
#include "lib/kit/runtime/clock.h"
#include "lib/kit/runtime/wait_group.h"
#include "logger/logger.h"

namespace zendor::gnmi {

// Recorded responses of one device by subscription path.
using SimulatedPaths = std::map<std::string, Responses>;

// Plays back the recorded responses of one subscribed path: all at once, then
// again at every sample interval (only once for an interval of zero).
class ResponseReplayer {
 public:
  ResponseReplayer(std::string subscription_name, std::string path,
                   std::chrono::nanoseconds sample_interval, const Responses& responses,
                   kit::runtime::CancelFunc cancel, const logger::Logger& log);

  // Runs until ctx ends; every send also gives up when ctx ends.
  kit::runtime::Task<void> Replay(kit::runtime::Context ctx, const kit::runtime::Clock& clock,
                                  kit::runtime::Channel<gnmilib::SubscribeResponse> responses);

  // Ends the replay.
  void Cancel() const { cancel_(); }

 private:
  std::string subscription_name_;
  std::string path_;
  std::chrono::nanoseconds sample_interval_;
  const Responses& responses_;
  kit::runtime::CancelFunc cancel_;
  logger::Logger log_;
};

// A target that replays a simulated device's recordings instead of
// connecting. Of the target options only the address is used.
class SimulatedStreamingTelemetrySource : public StreamingTelemetryTarget {
 public:
  // data and clock must outlive the target.
  SimulatedStreamingTelemetrySource(gnmilib::TargetConfig config, const SimulatedPaths& data,
                                    logger::Logger log, const kit::runtime::Clock& clock);

  // Version "simulated v0.0.1", no models, no encodings.
  kit::runtime::Task<kit::errors::Result<std::shared_ptr<const ::gnmi::CapabilityResponse>>>
  Capabilities(kit::runtime::Context ctx) override;
  // Ends every replay and returns once all have stopped.
  kit::runtime::Task<kit::errors::Error> Close() override;
  std::string ConnState() override;
  kit::runtime::Task<kit::errors::Error> CreateClient(kit::runtime::Context ctx) override;
  std::string GetAddress() override;
  std::pair<kit::runtime::Channel<gnmilib::SubscribeResponse>,
            kit::runtime::Channel<gnmilib::TargetError>>
  ReadSubscriptions() override;
  // Starts one replay per subscribed path not replayed yet and returns. A
  // path without recordings ends the process at fatal level.
  kit::runtime::Task<void> Subscribe(kit::runtime::Context ctx,
                                     std::shared_ptr<const ::gnmi::SubscribeRequest> request,
                                     std::string name) override;
  // The recordings of every path in a ONCE request, in order; nothing for
  // other modes; an error for a path without recordings.
  kit::runtime::Task<kit::errors::Result<Responses>> SubscribeOnce(
      kit::runtime::Context ctx, std::shared_ptr<const ::gnmi::SubscribeRequest> request) override;

 private:
  // What replay tasks share with the target.
  struct Replays {
    std::mutex mu;  // guards state and running
    std::string state;
    std::map<std::string, std::shared_ptr<ResponseReplayer>> running;
    kit::runtime::WaitGroup wg;
  };

  gnmilib::TargetConfig config_;
  const SimulatedPaths& data_;
  logger::Logger log_;
  const kit::runtime::Clock& clock_;
  std::shared_ptr<Replays> replays_ = std::make_shared<Replays>();
  kit::runtime::Channel<gnmilib::SubscribeResponse> sub_chan_{gnmilib::kQueueCapacity};
  kit::runtime::Channel<gnmilib::TargetError> err_chan_{gnmilib::kQueueCapacity};
};

// Makes simulated targets for the device whose recordings data holds.
class SimulatedStreamingTelemetrySourceFactory : public StreamingTelemetrySourceFactory {
 public:
  // data and clock must outlive the factory and its targets.
  SimulatedStreamingTelemetrySourceFactory(const SimulatedPaths& data, logger::Logger log,
                                           const kit::runtime::Clock& clock = kit::runtime::RealClock())
      : data_(data), log_(std::move(log)), clock_(clock) {}

  kit::errors::Result<std::unique_ptr<StreamingTelemetryTarget>> NewStreamingTelemetrySource(
      const TargetOptions& options) override;

 private:
  const SimulatedPaths& data_;
  logger::Logger log_;
  const kit::runtime::Clock& clock_;
};

}  // namespace zendor::gnmi
