#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "config/gnmi_target_option.h"
#include "lib/kit/errors/error.h"
#include "lib/kit/runtime/channel.h"
#include "lib/kit/runtime/context.h"
#include "lib/kit/runtime/task_fwd.h"
#include "lib/gnmi/target.h"

namespace gnmi {
class CapabilityResponse;
class SubscribeRequest;
}  // namespace gnmi

namespace zendor::gnmi {

using TargetOptions = std::vector<config::GnmiTargetOption>;
using Responses = std::vector<gnmilib::Response>;

// A gNMI target: a real one, or one that replays recordings.
class StreamingTelemetryTarget {
 public:
  virtual ~StreamingTelemetryTarget() = default;

  virtual kit::runtime::Task<kit::errors::Result<std::shared_ptr<const ::gnmi::CapabilityResponse>>>
  Capabilities(kit::runtime::Context ctx) = 0;

  // Ends the current subscription streams and closes the connection.
  virtual kit::runtime::Task<kit::errors::Error> Close() = 0;

  // "IDLE", "CONNECTING", "READY", "TRANSIENT_FAILURE", "SHUTDOWN", or empty
  // when no connection was ever made.
  virtual std::string ConnState() = 0;

  // Makes a new connection.
  virtual kit::runtime::Task<kit::errors::Error> CreateClient(kit::runtime::Context ctx) = 0;

  virtual std::string GetAddress() = 0;

  // Where every subscription's responses and errors arrive; the same two
  // queues on every call.
  virtual std::pair<kit::runtime::Channel<gnmilib::SubscribeResponse>,
                    kit::runtime::Channel<gnmilib::TargetError>>
  ReadSubscriptions() = 0;

  // Runs the subscriptions of request under name until ctx ends.
  virtual kit::runtime::Task<void> Subscribe(kit::runtime::Context ctx,
                                             std::shared_ptr<const ::gnmi::SubscribeRequest> request,
                                             std::string name) = 0;

  virtual kit::runtime::Task<kit::errors::Result<Responses>> SubscribeOnce(
      kit::runtime::Context ctx, std::shared_ptr<const ::gnmi::SubscribeRequest> request) = 0;
};

// Makes the target of a device.
class StreamingTelemetrySourceFactory {
 public:
  virtual ~StreamingTelemetrySourceFactory() = default;

  virtual kit::errors::Result<std::unique_ptr<StreamingTelemetryTarget>> NewStreamingTelemetrySource(
      const TargetOptions& options) = 0;
};

// The client library's settings of a target, the options applied in order.
gnmilib::TargetConfig TargetConfigOf(const TargetOptions& options);

}  // namespace zendor::gnmi
