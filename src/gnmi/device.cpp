/*
 * Manages the gNMI connection of one device. Coroutines share target_lock_, so only one at a time
 * creates or replaces the connection. Long-running callers, the reader task from Start and each
 * STREAM subscription, loop in GetGNMIConnection, trying every 60 s without holding the lock
 * between attempts. One-shot calls go through ConnectOnce, which makes at most one attempt and
 * reuses a failure another caller just met. Closing ends closed_ to release waiters, and
 * grace_over_ ends one-shot calls in flight kStopGrace later; responses read from the target fill
 * state_, which Select and Inspect read.
 */
#include "gnmi/device.h"

#include <optional>
#include <tuple>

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
  // Any other non-empty state counts as usable, so a new attempt happens only for an empty, idle,
  // failed or shut-down state.
  return !state.empty() && state != "IDLE" && state != "TRANSIENT_FAILURE" && state != "SHUTDOWN";
}

void WarnAboutPassword(const logger::Logger& log, const gnmilib::TargetConfig& config) {
  // Insecure is checked first, so at most one warning is logged.
  if (config.Password.empty()) return;
  if (config.Insecure) {
    log.Warn("gNMI password is sent over an insecure connection", "address", config.Address);
  } else if (config.SkipVerify) {
    log.Warn("gNMI password is sent without verifying the target's certificate", "address",
             config.Address);
  }
}

// A child of ctx that also ends when until ends, while it lives.
class Until {
 public:
  Until(const runtime::Context& ctx, const runtime::Context& until) {
    std::tie(ctx_, cancel_) = runtime::WithCancel(ctx);
    // The registration calls cancel_ when until ends, so ending either parent ends ctx_.
    on_end_ = until.OnDone(cancel_);
  }
  ~Until() {
    // Unregisters from until before ending the child, so until's end cannot reach this object
    // after it is gone; copying is deleted because a copy would repeat both steps.
    on_end_.Reset();
    cancel_();
  }
  Until(const Until&) = delete;
  Until& operator=(const Until&) = delete;

  const runtime::Context& Context() const { return ctx_; }

 private:
  runtime::Context ctx_;
  runtime::CancelFunc cancel_;
  runtime::DoneRegistration on_end_;
};

}  // namespace

Device::Device(std::unique_ptr<StreamingTelemetryTarget> target, logger::Logger log,
               std::shared_ptr<metrics::GnmiDeviceMetrics> metrics, std::chrono::nanoseconds timeout,
               const runtime::Clock& clock)
    : target_(std::move(target)),
      timeout_(timeout),
      logger_(std::move(log)),
      metrics_(metrics),
      state_(std::move(metrics), logger_),
      clock_(clock) {
  // Both contexts start from the background and end only through close_ and end_grace_, which
  // CloseTarget triggers directly and by timer.
  std::tie(closed_, close_) = runtime::WithCancel(runtime::Background());
  std::tie(grace_over_, end_grace_) = runtime::WithCancel(runtime::Background());
}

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
  const gnmilib::TargetConfig config = TargetConfigOf(options);
  WarnAboutPassword(log, config);
  // A config timeout of zero or less falls back to the library default.
  const auto timeout = config.Timeout > 0s ? config.Timeout : gnmilib::kDefaultTimeout;
  return std::make_shared<Device>(std::move(*target), log, std::move(*device_metrics), timeout, clock);
}

errors::Error Device::ConnectionError(std::string_view what) const {
  std::lock_guard lock(failure_lock_);
  // With no failure recorded the suffix is left out; otherwise the text reads e.g.
  // "getGNMIConnection for <address>: context cancelled, last failure: <error>".
  if (!last_failure_) return errors::Errorf("getGNMIConnection for {}: {}", target_->GetAddress(), what);
  return errors::Errorf("getGNMIConnection for {}: {}, last failure: {}", target_->GetAddress(), what,
                        last_failure_);
}

runtime::Task<errors::Error> Device::Connect(runtime::Context ctx) {
  auto close = target_->Close();
  // The old connection is closed first; a close failure is only logged and the attempt goes on.
  if (auto err = co_await std::move(close)) logger_.Warn("failed to close gNMI connection", "error", err);
  auto create = target_->CreateClient(ctx);
  errors::Error err = co_await std::move(create);
  // Success, or a failure caused by ctx ending, is returned without being counted.
  if (!err || ctx.Err()) co_return err;
  // Authentication failures are told apart by message text and counted separately.
  if (err.Message().find("Authentication failed") != std::string::npos) {
    metrics_->GnmiAuthenticationFailures.Inc();
  } else {
    metrics_->GnmiInitialConnectionFailures.Inc();
  }
  std::lock_guard lock(failure_lock_);
  last_failure_ = err;
  // failures_ only grows; ConnectOnce compares it with a snapshot to notice an attempt that failed
  // while it waited.
  ++failures_;
  co_return err;
}

runtime::Task<errors::Error> Device::GetGNMIConnection(runtime::Context ctx) {
  // call ends when ctx ends or the device closes.
  const Until scope(ctx, closed_);
  const runtime::Context& call = scope.Context();
  auto cancelled = [&] {
    return errors::Errorf("getGNMIConnection for {}: context cancelled", target_->GetAddress());
  };
  for (;;) {
    runtime::Clock::Duration wait{};
    {
      auto lock = target_lock_.Lock(call);
      runtime::AsyncMutex::Guard guard = co_await std::move(lock);
      // An empty guard means call ended while waiting for the lock.
      if (!guard) co_return cancelled();
      if (Usable(target_->ConnState())) co_return errors::Error();
      // One caller per retry period attempts; the rest find next_attempt_ ahead and sleep. E.g. an
      // attempt failing at t sets next_attempt_ to t+60s, so a caller arriving at t+20s sleeps 40
      // s, then retakes the lock and rechecks the state first.
      if (clock_.Now() >= next_attempt_) {
        auto connect = Connect(call);
        errors::Error err = co_await std::move(connect);
        if (!err) co_return errors::Error();
        // A failure because call ended is reported as cancellation, not retried.
        if (call.Err()) co_return cancelled();
        logger_.Warn(fmt::format("failed to get gNMI client, will retry in {}",
                                 kit::gotext::FormatDuration(kRetryPeriod)),
                     "error", err);
        next_attempt_ = clock_.Now() + kRetryPeriod;
      }
      wait = next_attempt_ - clock_.Now();
    }
    // Without the lock: one-shot calls and the close go on meanwhile.
    auto sleep = clock_.Sleep(call, wait);
    // The sleep's truthy result means call ended before the wait was over.
    if (co_await std::move(sleep)) co_return cancelled();
  }
}

runtime::Task<errors::Error> Device::ConnectOnce(runtime::Context ctx) {
  std::uint64_t seen = 0;
  {
    std::lock_guard lock(failure_lock_);
    // Snapshot of the failure count taken before queueing for the lock.
    seen = failures_;
  }
  // Only the wait for the lock is bounded by timeout_; stop_waiting right after leaves the connect
  // attempt under ctx alone.
  auto [lock_ctx, stop_waiting] = runtime::WithTimeout(ctx, clock_, timeout_);
  auto lock = target_lock_.Lock(lock_ctx);
  runtime::AsyncMutex::Guard guard = co_await std::move(lock);
  stop_waiting();
  if (!guard) {
    // Without the lock, ctx's end gives cancellation and otherwise the timeout ran out; both name
    // the last failure.
    co_return ConnectionError(ctx.Err() ? "context cancelled"
                                        : "no connection within " + kit::gotext::FormatDuration(timeout_));
  }
  if (Usable(target_->ConnState())) co_return errors::Error();
  auto failed = [&](const errors::Error& err) {
    return errors::Wrapf(err, "getGNMIConnection for {}", target_->GetAddress());
  };
  {
    // The attempt that held the lock failed meanwhile: its failure is the answer.
    std::lock_guard failure(failure_lock_);
    // E.g. seen 3 and failures_ now 4: the holder's attempt failed, so no new attempt is made and
    // its error is returned.
    if (failures_ != seen) co_return failed(last_failure_);
  }
  auto connect = Connect(ctx);
  errors::Error err = co_await std::move(connect);
  if (!err) co_return errors::Error();
  // An attempt cut short by ctx reads as cancellation, not as the connect error.
  if (ctx.Err()) co_return ConnectionError("context cancelled");
  co_return failed(err);
}

// Repeats until capabilities arrive, waiting a full retry period after each failure; only ctx's
// end, directly or through GetGNMIConnection, makes it fail.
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
  // self keeps the device alive for the whole reader task.
  auto self = shared_from_this();
  auto connect = GetGNMIConnection(ctx);
  auto capabilities = GetGNMICapabilities(ctx);
  // Both callees retry until ended, so an error here means ctx ended or the device closed.
  if (auto err = co_await std::move(connect)) {
    logger_.Error("failed to get gNMI connection", err);
  } else if (auto err = co_await std::move(capabilities)) {
    logger_.Error("failed to get gNMI capabilities", err);
  } else {
    auto [responses, errors] = target_->ReadSubscriptions();
    auto read = ReadSubscriptions(ctx, responses, errors);
    co_await std::move(read);
  }
  // The target is closed on every path, whichever step ended the task.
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
    // The select is rebuilt each pass, so a closed channel stops being waited on.
    const std::size_t stopped = select.Done(ctx);
    // A closed channel takes no further part.
    std::optional<std::size_t> on_response, on_error;
    if (responses_open) on_response = select.Receive(responses, response);
    if (errors_open) on_error = select.Receive(errors, error);
    auto wait = select.Wait();
    const std::size_t fired = co_await std::move(wait);
    if (fired == stopped) co_return;
    if (fired == on_response) {
      // An empty response means the channel closed.
      responses_open = response.has_value();
      if (response) state_.Update(*response->Response, response->SubscriptionName);
      continue;
    }
    errors_open = error.has_value();
    if (!error) continue;
    logger_.Error("subscription error", error->Err, "sub", error->SubscriptionName);
    // Errors whose message starts with "retrying in " are only logged: not counted and not marked
    // as stream failures.
    if (!error->Err.Message().starts_with("retrying in ")) {
      metrics_->GnmiSubscriptionFailures.Inc();
      state_.StreamFailed(error->SubscriptionName);
    }
  }
}

runtime::Task<void> Device::CloseTarget() {
  // Ends the calls that make a connection, so the lock comes free at once.
  // Calls in flight keep their channel through the close and get the grace.
  close_();
  // The timer fires end_grace_ kStopGrace later, ending grace_over_ and the one-shot calls still
  // in flight.
  grace_timer_ = clock_.AfterFunc(kStopGrace, end_grace_);
  // This lock wait cannot be cancelled; the close_ above makes waiters and connect attempts give
  // up, so the lock comes free soon.
  auto lock = target_lock_.Lock(runtime::Background());
  runtime::AsyncMutex::Guard guard = co_await std::move(lock);
  auto close = target_->Close();
  if (auto err = co_await std::move(close)) logger_.Warn("failed to close gNMI connection", "error", err);
}

runtime::Task<errors::Result<std::shared_ptr<const ::gnmi::CapabilityResponse>>> Device::Capabilities(
    runtime::Context ctx) {
  // self keeps the device alive across the suspensions below.
  auto self = shared_from_this();
  {
    // waiting lives only for this block, so the connect step is bounded by ctx and the close.
    const Until waiting(ctx, closed_);
    auto connect = ConnectOnce(waiting.Context());
    if (auto err = co_await std::move(connect)) co_return tl::unexpected(err);
  }
  // The call itself may outlast the close by up to kStopGrace through grace_over_.
  const Until in_flight(ctx, grace_over_);
  auto ask = target_->Capabilities(in_flight.Context());
  co_return co_await std::move(ask);
}

runtime::Task<errors::Result<Responses>> Device::SubscribeOnce(runtime::Context ctx, std::string path,
                                                               std::string encoding) {
  auto self = shared_from_this();
  {
    const Until waiting(ctx, closed_);
    auto connect = ConnectOnce(waiting.Context());
    if (auto err = co_await std::move(connect)) co_return tl::unexpected(err);
  }
  auto request = NewOnceRequest(path, encoding);
  // A request build error is returned without being counted.
  if (!request) co_return tl::unexpected(request.error());
  const Until in_flight(ctx, grace_over_);
  auto once = target_->SubscribeOnce(in_flight.Context(), *request);
  co_return co_await std::move(once);
}

errors::Error Device::Subscribe(runtime::Context ctx, const Subscription& subscription,
                                std::string_view device_name) {
  auto options = subscription.Options();
  // Both build failures are counted and return before the map is touched, so a running
  // subscription of the name is left alone.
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
    // Ends the previous subscription of this name before storing the new cancel; entries are never
    // erased here, so the name stays listed.
    if (entry) entry();
    entry = cancel;
  }
  // The task holds shared_from_this, keeping the device alive while it runs under sub_ctx.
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
  // Counted once the connection exists, before the subscribe call's outcome is known.
  metrics_->GnmiInitialSubscriptionSuccesses.Inc();
  auto subscribe = target_->Subscribe(ctx, request, subscription.Name);
  co_await std::move(subscribe);
}

bool Device::IsSubscribed(const Subscription& subscription) const {
  std::lock_guard lock(sub_lock_);
  // True for any name ever subscribed, even after its task was replaced or ended.
  return sub_ctxs_.contains(subscription.Name);
}

nlohmann::ordered_json Device::Inspect() const {
  InspectBuilder out;
  // An empty path selects the whole tree, with collection_time false.
  state_.Select("", false, out);
  return out.Result();
}

}  // namespace zendor::gnmi
