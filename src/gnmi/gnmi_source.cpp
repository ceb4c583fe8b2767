/*
 * Adapts a gnmilib::Target to the StreamingTelemetryTarget interface. TargetOptions are folded
 * into a library config, NewGnmiStreamingTelemetrySource creates the target with a one-minute
 * retry timer, and each method forwards to that target. Close never fails.
 */
#include "gnmi/gnmi_source.h"

#include <chrono>

#include "lib/kit/runtime/task.h"

namespace zendor::gnmi {

using namespace std::chrono_literals;

// Applies each option in turn to a default GnmiTarget and copies the result field by field; the
// password leaves its Secret wrapper as a plain string.
gnmilib::TargetConfig TargetConfigOf(const TargetOptions& options) {
  config::GnmiTarget target;
  for (const auto& option : options) config::ApplyGnmiTargetOption(option, target);
  // RetryTimer is zero here; NewGnmiStreamingTelemetrySource sets its own value afterwards.
  return gnmilib::TargetConfig{
      .Name = target.Name,
      .Address = target.Address,
      .Username = target.Username,
      .Password = std::string(target.Password.Value()),
      .Timeout = target.Timeout,
      .Insecure = target.Insecure,
      .TLSCert = target.TLSCert,
      .TLSKey = target.TLSKey,
      .SkipVerify = target.SkipVerify,
      .RetryTimer = 0s,
  };
}

GnmiStreamingTelemetrySource::GnmiStreamingTelemetrySource(std::unique_ptr<gnmilib::Target> target)
    : target_(std::move(target)) {}

kit::errors::Result<std::unique_ptr<StreamingTelemetryTarget>> NewGnmiStreamingTelemetrySource(
    const TargetOptions& options, kit::runtime::BlockingPool& watchers,
    const kit::runtime::Clock& clock) {
  gnmilib::TargetConfig config = TargetConfigOf(options);
  // One minute, which the device logs as "1m0s" when it retries.
  config.RetryTimer = 1min;
  auto target = gnmilib::Target::New(std::move(config), watchers, clock);
  // The library's error is returned unchanged.
  if (!target) return tl::unexpected(target.error());
  return std::make_unique<GnmiStreamingTelemetrySource>(std::move(*target));
}

kit::runtime::Task<kit::errors::Result<std::shared_ptr<const ::gnmi::CapabilityResponse>>>
GnmiStreamingTelemetrySource::Capabilities(kit::runtime::Context ctx) {
  return target_->Capabilities(std::move(ctx));
}

// Closes the target and returns an empty Error right away.
kit::runtime::Task<kit::errors::Error> GnmiStreamingTelemetrySource::Close() {
  target_->Close();
  co_return kit::errors::Error();
}

std::string GnmiStreamingTelemetrySource::ConnState() { return target_->ConnState(); }

kit::runtime::Task<kit::errors::Error> GnmiStreamingTelemetrySource::CreateClient(
    kit::runtime::Context ctx) {
  return target_->CreateClient(std::move(ctx));
}

std::string GnmiStreamingTelemetrySource::GetAddress() { return target_->Config().Address; }

// The subscription responses and the target's errors arrive on two separate channels.
std::pair<kit::runtime::Channel<gnmilib::SubscribeResponse>, kit::runtime::Channel<gnmilib::TargetError>>
GnmiStreamingTelemetrySource::ReadSubscriptions() {
  return {target_->Responses(), target_->Errors()};
}

kit::runtime::Task<void> GnmiStreamingTelemetrySource::Subscribe(
    kit::runtime::Context ctx, std::shared_ptr<const ::gnmi::SubscribeRequest> request,
    std::string name) {
  return target_->Subscribe(std::move(ctx), std::move(request), std::move(name));
}

kit::runtime::Task<kit::errors::Result<Responses>> GnmiStreamingTelemetrySource::SubscribeOnce(
    kit::runtime::Context ctx, std::shared_ptr<const ::gnmi::SubscribeRequest> request) {
  return target_->SubscribeOnce(std::move(ctx), std::move(request));
}

}  // namespace zendor::gnmi
