#include "gnmi/device.h"

#include <optional>

#include "gnmi/gnmi.pb.h"
#include "gnmi/inspect.h"
#include "lib/kit/gotext/duration.h"
#include "lib/kit/runtime/select.h"
#include "lib/kit/runtime/task.h"
#include "lib/kit/runtime/task_registry.h"

namespace zendor::gnmi {

namespace errors = kit::errors;
namespace runtime = kit::runtime;
using namespace std::chrono_literals;

namespace {

constexpr std::chrono::nanoseconds kRetryPeriod = 60s;

// Whether the connection can carry calls; a closed one cannot.
bool Usable(const std::string& state) {
  return !state.empty() && state != "IDLE" && state != "TRANSIENT_FAILURE" && state != "SHUTDOWN";
}

void WarnAboutPassword(const logger::Logger& log, const gnmilib::TargetConfig& config) {
  if (config.Password.empty()) return;
  if (config.Insecure) {
    log.Warn("gNMI password is sent over an insecure connection", "address", config.Address);
  } else if (config.SkipVerify) {
    log.Warn("gNMI password is sent without verifying the target's certificate", "address",
             config.Address);
  }
}

}  // namespace

Device::Device(std::unique_ptr<StreamingTelemetryTarget> target, logger::Logger log,
               std::shared_ptr<metrics::GnmiDeviceMetrics> metrics, const runtime::Clock& clock)
    : target_(std::move(target)),
      logger_(std::move(log)),
      metrics_(metrics),
      state_(std::move(metrics), logger_),
      clock_(clock) {}

errors::Result<std::shared_ptr<Device>> NewDevice(const logger::Logger& log,
                                                  const kit::metrics::Manager& manager,
                                                  const metrics::DeviceDescriptor& descriptor,
                                                  std::string_view bundle_version,
                                                  StreamingTelemetrySourceFactory& factory,
                                                  const TargetOptions& options,
                                                  const runtime::Clock& clock) {
  auto target = factory.NewStreamingTelemetrySource(options);
  if (!target) {
    return tl::unexpected(
        errors::Wrap(target.error(), "failed to create streaming telemetry source"));
  }
  auto device_metrics =
      metrics::NewGnmiDeviceMetrics(manager, metrics::NewGnmiDeviceLabels(descriptor, bundle_version));
  if (!device_metrics) return tl::unexpected(device_metrics.error());
  WarnAboutPassword(log, TargetConfigOf(options));
  return std::make_shared<Device>(std::move(*target), log, std::move(*device_metrics), clock);
}

runtime::Task<errors::Error> Device::GetGNMIConnection(runtime::Context ctx) {
  auto cancelled = [&] {
    return errors::Errorf("getGNMIConnection for {}: context cancelled", target_->GetAddress());
  };
  auto lock = target_lock_.Lock(ctx);
  runtime::AsyncMutex::Guard guard = co_await std::move(lock);
  if (!guard) co_return cancelled();
  for (;;) {
    if (Usable(target_->ConnState())) co_return errors::Error();
    auto close = target_->Close();
    if (auto err = co_await std::move(close)) logger_.Warn("failed to close gNMI connection", "error", err);
    auto create = target_->CreateClient(ctx);
    errors::Error err = co_await std::move(create);
    if (!err) co_return errors::Error();
    if (err.Message().find("Authentication failed") != std::string::npos) {
      metrics_->GnmiAuthenticationFailures.Inc();
    } else {
      metrics_->GnmiInitialConnectionFailures.Inc();
    }
    logger_.Warn(fmt::format("failed to get gNMI client, will retry in {}",
                             kit::gotext::FormatDuration(kRetryPeriod)),
                 "error", err);
    auto sleep = clock_.Sleep(ctx, kRetryPeriod);
    if (co_await std::move(sleep)) co_return cancelled();
  }
}

runtime::Task<errors::Error> Device::GetGNMICapabilities(runtime::Context ctx) {
  for (;;) {
    auto connect = GetGNMIConnection(ctx);
    if (auto err = co_await std::move(connect)) co_return err;
    auto ask = target_->Capabilities(ctx);
    auto capabilities = co_await std::move(ask);
    if (capabilities) {
      logger_.Info("gNMI connection established", "version", (*capabilities)->gnmi_version());
      co_return errors::Error();
    }
    logger_.Warn(fmt::format("failed to get gNMI capabilities, will retry in {}",
                             kit::gotext::FormatDuration(kRetryPeriod)),
                 "error", capabilities.error());
    auto sleep = clock_.Sleep(ctx, kRetryPeriod);
    if (co_await std::move(sleep)) {
      co_return errors::Errorf("getGNMICapabilities for {}: context cancelled", target_->GetAddress());
    }
  }
}

runtime::Task<void> Device::Start(runtime::Context ctx) {
  auto self = shared_from_this();
  auto connect = GetGNMIConnection(ctx);
  auto capabilities = GetGNMICapabilities(ctx);
  if (auto err = co_await std::move(connect)) {
    logger_.Error("failed to get gNMI connection", err);
  } else if (auto err = co_await std::move(capabilities)) {
    logger_.Error("failed to get gNMI capabilities", err);
  } else {
    auto [responses, errors] = target_->ReadSubscriptions();
    auto read = ReadSubscriptions(ctx, responses, errors);
    co_await std::move(read);
  }
  auto close = CloseTarget();
  co_await std::move(close);
}

runtime::Task<void> Device::ReadSubscriptions(
    runtime::Context ctx, runtime::Channel<gnmilib::SubscribeResponse> responses,
    runtime::Channel<gnmilib::TargetError> errors) {
  bool responses_open = true;
  bool errors_open = true;
  while (responses_open || errors_open) {
    std::optional<gnmilib::SubscribeResponse> response;
    std::optional<gnmilib::TargetError> error;
    runtime::Select select;
    const std::size_t stopped = select.Done(ctx);
    // A closed channel takes no further part.
    std::optional<std::size_t> on_response, on_error;
    if (responses_open) on_response = select.Receive(responses, response);
    if (errors_open) on_error = select.Receive(errors, error);
    auto wait = select.Wait();
    const std::size_t fired = co_await std::move(wait);
    if (fired == stopped) co_return;
    if (fired == on_response) {
      responses_open = response.has_value();
      if (response) state_.Update(*response->Response, response->SubscriptionName);
      continue;
    }
    errors_open = error.has_value();
    if (!error) continue;
    logger_.Error("subscription error", error->Err, "sub", error->SubscriptionName);
    if (!error->Err.Message().starts_with("retrying in ")) {
      metrics_->GnmiSubscriptionFailures.Inc();
      state_.StreamFailed(error->SubscriptionName);
    }
  }
}

runtime::Task<void> Device::CloseTarget() {
  auto lock = target_lock_.Lock(runtime::Background());
  runtime::AsyncMutex::Guard guard = co_await std::move(lock);
  auto close = target_->Close();
  if (auto err = co_await std::move(close)) logger_.Warn("failed to close gNMI connection", "error", err);
}

runtime::Task<errors::Result<std::shared_ptr<const ::gnmi::CapabilityResponse>>> Device::Capabilities(
    runtime::Context ctx) {
  auto self = shared_from_this();
  auto connect = GetGNMIConnection(ctx);
  if (auto err = co_await std::move(connect)) co_return tl::unexpected(err);
  auto ask = target_->Capabilities(ctx);
  co_return co_await std::move(ask);
}

runtime::Task<errors::Result<Responses>> Device::SubscribeOnce(runtime::Context ctx, std::string path,
                                                               std::string encoding) {
  auto self = shared_from_this();
  auto connect = GetGNMIConnection(ctx);
  if (auto err = co_await std::move(connect)) co_return tl::unexpected(err);
  auto request = NewOnceRequest(path, encoding);
  if (!request) co_return tl::unexpected(request.error());
  auto once = target_->SubscribeOnce(ctx, *request);
  co_return co_await std::move(once);
}

errors::Error Device::Subscribe(runtime::Context ctx, const Subscription& subscription,
                                std::string_view device_name) {
  auto options = subscription.Options();
  if (!options) {
    metrics_->GnmiSubscriptionFailures.Inc();
    return options.error();
  }
  auto request = NewStreamRequest(*options);
  if (!request) {
    metrics_->GnmiSubscriptionFailures.Inc();
    return request.error();
  }
  state_.SendsOnlyChanges(subscription.Name, !subscription.SendsEverySample());
  auto [sub_ctx, cancel] = runtime::WithCancel(ctx);
  {
    std::lock_guard lock(sub_lock_);
    auto& entry = sub_ctxs_[subscription.Name];
    if (entry) entry();
    entry = cancel;
  }
  runtime::StartLabeledTask(sub_ctx,
                            {{"role", "gnmi-connect-and-subscribe"},
                             {"device", std::string(device_name)},
                             {"path", subscription.Path},
                             {"name", subscription.Name},
                             {"origin", "gnmi.Device.Subscribe"}},
                            [self = shared_from_this(), subscription,
                             request = *request](runtime::Context task_ctx) {
                              return self->ConnectAndSubscribe(task_ctx, subscription, request);
                            });
  return {};
}

runtime::Task<void> Device::ConnectAndSubscribe(runtime::Context ctx, Subscription subscription,
                                                std::shared_ptr<const ::gnmi::SubscribeRequest> request) {
  auto self = shared_from_this();
  logger_.Info("starting subscription", "path", subscription.Path, "mode", subscription.Mode, "sub",
               subscription.Name, "interval",
               kit::gotext::FormatDuration(subscription.Extra.SampleInterval));
  auto connect = GetGNMIConnection(ctx);
  if (auto err = co_await std::move(connect)) {
    // Only the end of ctx fails the wait: a newer subscription of the name
    // replaced this one, or the device stops. Nothing failed.
    logger_.Debug("couldn't get gNMI connection before subscribing", "error", err, "sub",
                  subscription.Name);
    co_return;
  }
  metrics_->GnmiInitialSubscriptionSuccesses.Inc();
  auto subscribe = target_->Subscribe(ctx, request, subscription.Name);
  co_await std::move(subscribe);
}

bool Device::IsSubscribed(const Subscription& subscription) const {
  std::lock_guard lock(sub_lock_);
  return sub_ctxs_.contains(subscription.Name);
}

nlohmann::ordered_json Device::Inspect() const {
  InspectBuilder out;
  state_.Select("", false, out);
  return out.Result();
}

}  // namespace zendor::gnmi
