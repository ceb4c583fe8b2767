#include "lib/gnmi/target.h"

#include <map>
#include <mutex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>

#include "gnmi/gnmi.grpc.pb.h"
#include "lib/kit/gotext/duration.h"
#include "lib/kit/headertext/header_text.h"
#include "lib/gnmi/connect.h"
#include "lib/gnmi/subscribe_call.h"
#include "lib/kit/runtime/task.h"

namespace gnmilib {

using namespace std::chrono_literals;

namespace {

constexpr std::chrono::nanoseconds kDefaultRetryTimer = 10s;

std::vector<std::string> SplitAddresses(const std::string& text) {
  std::vector<std::string> addresses;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    std::string address = text.substr(start, comma - start);
    address.erase(0, address.find_first_not_of(' '));
    address.erase(address.find_last_not_of(' ') + 1);
    if (!address.empty()) addresses.push_back(address);
    start = comma + 1;
  }
  return addresses;
}

using Metadata = std::vector<std::pair<std::string, std::string>>;

// The earlier of ctx's deadline and timeout from now.
std::chrono::system_clock::time_point CallDeadline(const runtime::Context& ctx,
                                                   std::chrono::nanoseconds timeout) {
  auto deadline = std::chrono::system_clock::now() +
                  std::chrono::duration_cast<std::chrono::system_clock::duration>(timeout);
  if (auto ctx_deadline = ctx.Deadline()) deadline = std::min(deadline, *ctx_deadline);
  return deadline;
}

// Held while a Capabilities call starts and taken by its callback first, before the callback
// reads what it captured: gRPC copies the callback during the start and hands it to its own
// thread out of ThreadSanitizer's sight, and this orders the call's state and that copy before
// the callback's use of them.
std::mutex capabilities_start_mu;

// gRPC ends the call at deadline with DeadlineExceeded; a target that takes
// the call and never answers holds its caller no longer.
runtime::Task<errors::Result<std::shared_ptr<const ::gnmi::CapabilityResponse>>> CallCapabilities(
    runtime::Context ctx, ::gnmi::gNMI::Stub& stub, Metadata metadata,
    std::chrono::system_clock::time_point deadline) {
  struct Call {
    grpc::ClientContext context;
    ::gnmi::CapabilityRequest request;
    std::shared_ptr<::gnmi::CapabilityResponse> response = std::make_shared<::gnmi::CapabilityResponse>();
    runtime::Channel<grpc::Status> done{1};
  };
  auto call = std::make_shared<Call>();
  for (const auto& [key, value] : metadata) call->context.AddMetadata(key, value);
  call->context.set_deadline(deadline);
  // The callback must not own the call: gRPC still uses the call's context
  // after the callback returns.
  auto on_done = [done = call->done](grpc::Status status) {
    { std::lock_guard lock(capabilities_start_mu); }
    done.TrySend(status);
  };
  {
    std::lock_guard lock(capabilities_start_mu);
    stub.async()->Capabilities(&call->context, &call->request, call->response.get(), std::move(on_done));
  }
  auto received = call->done.Receive(ctx);
  auto status = co_await std::move(received);
  if (!status) {
    call->context.TryCancel();
    auto cancelled = call->done.Receive(runtime::Background());
    co_await std::move(cancelled);
    co_return tl::unexpected(ctx.Err());
  }
  if (auto err = StatusError(*status)) co_return tl::unexpected(err);
  co_return call->response;
}

// How long a failed dial's probe call may take: on a channel in transient
// failure it fails at once.
constexpr std::chrono::nanoseconds kProbeTimeout = 2s;

// Waits until channel is ready. The connectivity wait knows no reason for a
// failure; a call does: a failed dial adds the error of a Capabilities call,
// which carries the handshake's own (a certificate that does not verify, a
// peer name not in it, a target that speaks no TLS).
runtime::Task<errors::Error> Dial(runtime::BlockingPool& watchers, runtime::Context ctx,
                                  std::shared_ptr<grpc::Channel> channel,
                                  std::chrono::system_clock::time_point deadline,
                                  Metadata metadata) {
  auto ready = WaitReady(watchers, ctx, channel, deadline);
  errors::Error err = co_await std::move(ready);
  if (!err || ctx.Err()) co_return err;
  auto stub = ::gnmi::gNMI::NewStub(channel);
  auto probe = CallCapabilities(ctx, *stub, metadata, CallDeadline(ctx, kProbeTimeout));
  auto answer = co_await std::move(probe);
  // A target that answers after all is reached.
  if (answer) co_return errors::Error();
  co_return errors::Errorf("{}: {}", err, answer.error());
}

}  // namespace

struct Target::Impl {
  Impl(TargetConfig c, runtime::BlockingPool& w, const runtime::Clock& k)
      : config(std::move(c)), watchers(w), clock(k) {}

  Metadata CallMetadata() const {
    Metadata metadata;
    if (!config.Username.empty()) metadata.emplace_back("username", config.Username);
    if (!config.Password.empty()) metadata.emplace_back("password", config.Password);
    return metadata;
  }

  std::shared_ptr<::gnmi::gNMI::Stub> CurrentStub() const {
    std::lock_guard lock(mu);
    return stub;
  }

  errors::Error NoConnection() const {
    return errors::Errorf("no gNMI connection to {}", config.Address);
  }

  // One stream of a STREAM subscription, until it ends or ctx ends.
  runtime::Task<errors::Error> RunStream(runtime::Context ctx, const ::gnmi::SubscribeRequest& request,
                                         const std::string& name) {
    auto current = CurrentStub();
    if (current == nullptr) co_return NoConnection();
    auto call = SubscribeCall::Start(*current, request, CallMetadata(), std::nullopt);
    {
      std::lock_guard lock(mu);
      open_calls[call.get()] = call;
    }
    for (;;) {
      auto next = call->Next(ctx);
      auto response = co_await std::move(next);
      if (!response) break;
      auto send = responses.Send(ctx, {name, std::move(*response)});
      if (auto err = co_await std::move(send)) {
        call->Abandon();
        break;
      }
    }
    {
      std::lock_guard lock(mu);
      open_calls.erase(call.get());
    }
    if (ctx.Err()) co_return errors::Error();
    auto finish = call->Finish();
    errors::Error err = co_await std::move(finish);
    co_return err ? err : errors::New("EOF");
  }

  const TargetConfig config;
  runtime::BlockingPool& watchers;
  const runtime::Clock& clock;
  runtime::Channel<SubscribeResponse> responses{kQueueCapacity};
  runtime::Channel<TargetError> errors{kQueueCapacity};

  mutable std::mutex mu;  // guards what follows
  std::shared_ptr<grpc::Channel> channel;
  std::shared_ptr<::gnmi::gNMI::Stub> stub;
  bool closed = false;
  // Running subscriptions by name: an id and the cancel of their context.
  std::map<std::string, std::pair<std::uint64_t, runtime::CancelFunc>> subscriptions;
  std::uint64_t next_id = 0;
  std::map<SubscribeCall*, std::shared_ptr<SubscribeCall>> open_calls;
};

errors::Result<std::unique_ptr<Target>> Target::New(TargetConfig config,
                                                    runtime::BlockingPool& watchers,
                                                    const runtime::Clock& clock) {
  if (SplitAddresses(config.Address).empty()) return tl::unexpected(errors::New("missing address"));
  // They travel as metadata of every call, where gRPC would end the process
  // on such a byte.
  const std::pair<const char*, const std::string*> sent[] = {{"username", &config.Username},
                                                             {"password", &config.Password}};
  for (const auto& [key, value] : sent) {
    if (!zendor::kit::headertext::FitsGrpcMetadata(*value)) {
      return tl::unexpected(errors::Errorf(
          "gNMI {} holds a control character or a byte outside printable ASCII, which gRPC "
          "metadata cannot carry",
          key));
    }
  }
  if (config.Name.empty()) config.Name = SplitAddresses(config.Address).front();
  if (config.Timeout <= 0s) config.Timeout = kDefaultTimeout;
  if (config.RetryTimer <= 0s) config.RetryTimer = kDefaultRetryTimer;
  return std::unique_ptr<Target>(
      new Target(std::make_shared<Impl>(std::move(config), watchers, clock)));
}

Target::Target(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

Target::~Target() { Close(); }

const TargetConfig& Target::Config() const { return impl_->config; }

runtime::Task<errors::Error> Target::CreateClient(runtime::Context ctx) {
  auto impl = impl_;
  auto credentials = Credentials(impl->config);
  if (!credentials) co_return credentials.error();
  std::vector<std::string> addresses = SplitAddresses(impl->config.Address);
  auto deadline = CallDeadline(ctx, impl->config.Timeout);

  runtime::Channel<std::pair<std::size_t, errors::Error>> results(addresses.size());
  std::vector<std::shared_ptr<grpc::Channel>> channels;
  auto executor = co_await boost::asio::this_coro::executor;
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    channels.push_back(grpc::CreateChannel(addresses[i], *credentials));
    boost::asio::co_spawn(executor,
                          Dial(impl->watchers, ctx, channels[i], deadline, impl->CallMetadata()),
                          [results, i](std::exception_ptr, errors::Error err) {
                            results.TrySend({i, err ? err : errors::Error()});
                          });
  }
  std::vector<errors::Error> failures;
  for (std::size_t n = 0; n < addresses.size(); ++n) {
    auto received = results.Receive(ctx);
    auto result = co_await std::move(received);
    if (!result) co_return ctx.Err();
    auto [i, err] = *result;
    if (!err) {
      std::lock_guard lock(impl->mu);
      impl->channel = channels[i];
      impl->stub = ::gnmi::gNMI::NewStub(channels[i]);
      co_return errors::Error();
    }
    failures.push_back(errors::Errorf("{}: {}", addresses[i], err));
  }
  co_return errors::Join(failures);
}

std::string Target::ConnState() const {
  std::lock_guard lock(impl_->mu);
  if (impl_->channel == nullptr) return impl_->closed ? "SHUTDOWN" : "";
  return StateName(impl_->channel->GetState(false));
}

runtime::Task<errors::Result<std::shared_ptr<const ::gnmi::CapabilityResponse>>> Target::Capabilities(
    runtime::Context ctx) {
  auto impl = impl_;
  auto stub = impl->CurrentStub();
  if (stub == nullptr) co_return tl::unexpected(impl->NoConnection());
  auto call =
      CallCapabilities(ctx, *stub, impl->CallMetadata(), CallDeadline(ctx, impl->config.Timeout));
  co_return co_await std::move(call);
}

runtime::Task<void> Target::Subscribe(runtime::Context ctx,
                                      std::shared_ptr<const ::gnmi::SubscribeRequest> request,
                                      std::string name) {
  auto impl = impl_;
  auto [sub_ctx, cancel] = runtime::WithCancel(ctx);
  std::uint64_t id = 0;
  {
    std::lock_guard lock(impl->mu);
    id = ++impl->next_id;
    auto& entry = impl->subscriptions[name];
    if (entry.second) entry.second();
    entry = {id, cancel};
  }
  std::string notice = "retrying in " + zendor::kit::gotext::FormatDuration(impl->config.RetryTimer);
  while (!sub_ctx.Err()) {
    auto stream = impl->RunStream(sub_ctx, *request, name);
    errors::Error err = co_await std::move(stream);
    if (sub_ctx.Err()) break;
    auto send_error = impl->errors.Send(sub_ctx, {name, err});
    co_await std::move(send_error);
    auto send_notice = impl->errors.Send(sub_ctx, {name, errors::New(notice)});
    co_await std::move(send_notice);
    auto sleep = impl->clock.Sleep(sub_ctx, impl->config.RetryTimer);
    co_await std::move(sleep);
  }
  std::lock_guard lock(impl->mu);
  auto it = impl->subscriptions.find(name);
  if (it != impl->subscriptions.end() && it->second.first == id) impl->subscriptions.erase(it);
  cancel();
}

runtime::Task<errors::Result<std::vector<Response>>> Target::SubscribeOnce(
    runtime::Context ctx, std::shared_ptr<const ::gnmi::SubscribeRequest> request) {
  auto impl = impl_;
  auto stub = impl->CurrentStub();
  if (stub == nullptr) co_return tl::unexpected(impl->NoConnection());
  auto call = SubscribeCall::Start(*stub, *request, impl->CallMetadata(),
                                   CallDeadline(ctx, impl->config.Timeout));
  std::vector<Response> responses;
  for (;;) {
    auto next = call->Next(ctx);
    auto response = co_await std::move(next);
    if (!response) break;
    if ((*response)->sync_response()) {
      call->Abandon();
      co_return responses;
    }
    if ((*response)->has_update()) responses.push_back(std::move(*response));
  }
  if (auto err = ctx.Err()) co_return tl::unexpected(err);
  auto finish = call->Finish();
  if (auto err = co_await std::move(finish)) co_return tl::unexpected(err);
  co_return responses;
}

void Target::Close() {
  std::lock_guard lock(impl_->mu);
  for (auto& [raw, call] : impl_->open_calls) call->Abandon();
  impl_->channel.reset();
  impl_->stub.reset();
  impl_->closed = true;
}

runtime::Channel<SubscribeResponse> Target::Responses() const { return impl_->responses; }
runtime::Channel<TargetError> Target::Errors() const { return impl_->errors; }

}  // namespace gnmilib
