#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "gnmi/state.h"
#include "gnmi/subscription.h"
#include "gnmi/target.h"
#include "lib/kit/runtime/async_mutex.h"
#include "lib/kit/runtime/clock.h"
#include "logger/logger.h"
#include "metrics/device_descriptor.h"
#include "metrics/gnmi_device_metrics.h"

namespace zendor::kit::metrics {
class Manager;
}

namespace zendor::gnmi {

// The gNMI client of one monitored device: its connection, its STREAM
// subscriptions and the value state they fill. Made by NewDevice; tasks it
// starts keep it alive.
class Device : public std::enable_shared_from_this<Device> {
 public:
  // How long one-shot calls in flight on the connection may still take once
  // the device stops: as long as the host agent's calls get at a stop.
  static constexpr std::chrono::seconds kStopGrace{10};

  // timeout bounds the wait of a one-shot call for a connection.
  Device(std::unique_ptr<StreamingTelemetryTarget> target, logger::Logger log,
         std::shared_ptr<metrics::GnmiDeviceMetrics> metrics, std::chrono::nanoseconds timeout,
         const kit::runtime::Clock& clock);

  // The reader task: connects, exchanges capabilities, then writes every
  // response into the state until ctx ends; the connection and its streams
  // are closed then, and the calls still making or waiting for a connection
  // end. One-shot calls in flight on the connection have kStopGrace more.
  kit::runtime::Task<void> Start(kit::runtime::Context ctx);

  // Capabilities and SubscribeOnce never wait out a retry period: without a
  // usable connection they make one attempt and, when it fails, fail with
  // "getGNMIConnection for <address>: <its error>"; one that waits for
  // another caller's attempt fails with that attempt's failure, and after
  // the timeout with the last failure known.
  kit::runtime::Task<kit::errors::Result<std::shared_ptr<const ::gnmi::CapabilityResponse>>>
  Capabilities(kit::runtime::Context ctx);

  // A ONCE subscription of path in the named encoding.
  kit::runtime::Task<kit::errors::Result<Responses>> SubscribeOnce(kit::runtime::Context ctx,
                                                                   std::string path,
                                                                   std::string encoding);

  // Starts the STREAM subscription, replacing a running one of the same
  // name; an error (counted as a subscription failure) leaves that one
  // running. device_name only labels the task.
  kit::errors::Error Subscribe(kit::runtime::Context ctx, const Subscription& subscription,
                               std::string_view device_name);

  bool IsSubscribed(const Subscription& subscription) const;

  // As State::Select.
  tree::Publication Select(std::string_view path, bool collection_time,
                           scriptvalue::ScriptValueBuilder& out) const {
    return state_.Select(path, collection_time, out);
  }

  // The whole value tree for the inspect document.
  nlohmann::ordered_json Inspect() const;

 private:
  // Waits until the connection is usable, making a new one every minute
  // while it is not; gives up when ctx ends or the device closes. The lock is
  // not held while waiting for the next attempt, which all such callers share.
  kit::runtime::Task<kit::errors::Error> GetGNMIConnection(kit::runtime::Context ctx);
  // The one-shot calls' connection: see Capabilities.
  kit::runtime::Task<kit::errors::Error> ConnectOnce(kit::runtime::Context ctx);
  // Replaces the connection; a failure that ctx did not cause is counted and
  // kept as the last failure. Called holding the lock.
  kit::runtime::Task<kit::errors::Error> Connect(kit::runtime::Context ctx);
  // "getGNMIConnection for <address>: <what>", naming the last failure.
  kit::errors::Error ConnectionError(std::string_view what) const;
  kit::runtime::Task<kit::errors::Error> GetGNMICapabilities(kit::runtime::Context ctx);
  kit::runtime::Task<void> ConnectAndSubscribe(kit::runtime::Context ctx, Subscription subscription,
                                               std::shared_ptr<const ::gnmi::SubscribeRequest> request);
  // Takes each response and error as it comes until ctx ends or both
  // channels are closed.
  kit::runtime::Task<void> ReadSubscriptions(
      kit::runtime::Context ctx, kit::runtime::Channel<gnmilib::SubscribeResponse> responses,
      kit::runtime::Channel<gnmilib::TargetError> errors);
  kit::runtime::Task<void> CloseTarget();

  std::unique_ptr<StreamingTelemetryTarget> target_;
  kit::runtime::AsyncMutex target_lock_;
  kit::runtime::Clock::TimePoint next_attempt_{};  // of the retrying callers; under target_lock_
  mutable std::mutex failure_lock_;               // guards what follows
  kit::errors::Error last_failure_;
  std::uint64_t failures_ = 0;
  // Ends when the device closes, ending the calls making or waiting for a
  // connection.
  kit::runtime::Context closed_;
  kit::runtime::CancelFunc close_;
  // Ends kStopGrace after the close, ending the one-shot calls in flight.
  kit::runtime::Context grace_over_;
  kit::runtime::CancelFunc end_grace_;
  kit::runtime::Timer grace_timer_;  // set once, by the close
  const std::chrono::nanoseconds timeout_;
  mutable std::mutex sub_lock_;  // guards sub_ctxs_
  std::map<std::string, kit::runtime::CancelFunc> sub_ctxs_;
  logger::Logger logger_;
  std::shared_ptr<metrics::GnmiDeviceMetrics> metrics_;
  State state_;
  const kit::runtime::Clock& clock_;
};

// Makes the device's target with the factory ("failed to create streaming
// telemetry source: <cause>") and registers its metrics. Warns when a
// password would travel without TLS or to an unverified target.
kit::errors::Result<std::shared_ptr<Device>> NewDevice(
    const logger::Logger& log, const kit::metrics::Manager& manager,
    const metrics::DeviceDescriptor& descriptor, std::string_view bundle_version,
    StreamingTelemetrySourceFactory& factory, const TargetOptions& options,
    const kit::runtime::Clock& clock = kit::runtime::RealClock());

}  // namespace zendor::gnmi
