#include "lib/gnmi/subscribe_call.h"

#include <boost/asio/post.hpp>

#include "lib/kit/runtime/io.h"

namespace gnmilib {

namespace {

std::string_view CodeName(grpc::StatusCode code) {
  switch (code) {
    case grpc::StatusCode::OK: return "OK";
    case grpc::StatusCode::CANCELLED: return "Canceled";
    case grpc::StatusCode::UNKNOWN: return "Unknown";
    case grpc::StatusCode::INVALID_ARGUMENT: return "InvalidArgument";
    case grpc::StatusCode::DEADLINE_EXCEEDED: return "DeadlineExceeded";
    case grpc::StatusCode::NOT_FOUND: return "NotFound";
    case grpc::StatusCode::ALREADY_EXISTS: return "AlreadyExists";
    case grpc::StatusCode::PERMISSION_DENIED: return "PermissionDenied";
    case grpc::StatusCode::RESOURCE_EXHAUSTED: return "ResourceExhausted";
    case grpc::StatusCode::FAILED_PRECONDITION: return "FailedPrecondition";
    case grpc::StatusCode::ABORTED: return "Aborted";
    case grpc::StatusCode::OUT_OF_RANGE: return "OutOfRange";
    case grpc::StatusCode::UNIMPLEMENTED: return "Unimplemented";
    case grpc::StatusCode::INTERNAL: return "Internal";
    case grpc::StatusCode::UNAVAILABLE: return "Unavailable";
    case grpc::StatusCode::DATA_LOSS: return "DataLoss";
    case grpc::StatusCode::UNAUTHENTICATED: return "Unauthenticated";
    default: return "Unknown";
  }
}

}  // namespace

errors::Error StatusError(const grpc::Status& status) {
  if (status.ok()) return {};
  return errors::Errorf("rpc error: code = {} desc = {}", CodeName(status.error_code()),
                        status.error_message());
}

std::shared_ptr<SubscribeCall> SubscribeCall::Start(
    ::gnmi::gNMI::Stub& stub, const ::gnmi::SubscribeRequest& request,
    const std::vector<std::pair<std::string, std::string>>& metadata,
    std::optional<std::chrono::system_clock::time_point> deadline) {
  auto call = std::make_shared<SubscribeCall>();
  call->self_ = call;
  call->request_ = request;
  for (const auto& [key, value] : metadata) call->context_.AddMetadata(key, value);
  if (deadline) call->context_.set_deadline(*deadline);
  {
    // Taken here and in every callback: gRPC hands the call to its threads out
    // of ThreadSanitizer's sight, and this orders what Start made before them.
    std::lock_guard lock(call->mu_);
    call->hold_ = true;
  }
  stub.async()->Subscribe(&call->context_, call.get());
  call->AddHold();
  call->StartWrite(&call->request_);
  call->StartCall();
  return call;
}

runtime::Task<std::optional<std::shared_ptr<::gnmi::SubscribeResponse>>> SubscribeCall::Next(
    runtime::Context ctx) {
  {
    std::lock_guard lock(mu_);
    if (abandoned_ || !hold_) co_return std::nullopt;
    reading_ = true;
  }
  StartRead(&response_);
  auto received = events_.Receive(ctx);
  std::optional<Event> event = co_await std::move(received);
  if (!event) {
    Abandon();
    co_return std::nullopt;
  }
  if (*event != Event::kRead) co_return std::nullopt;
  auto response = std::make_shared<::gnmi::SubscribeResponse>();
  response->Swap(&response_);
  co_return response;
}

runtime::Task<errors::Error> SubscribeCall::Finish() {
  for (;;) {
    auto received = events_.Receive(runtime::Background());
    std::optional<Event> event = co_await std::move(received);
    if (event == Event::kDone) co_return StatusError(status_);
  }
}

void SubscribeCall::Abandon() {
  bool release = false;
  {
    std::lock_guard lock(mu_);
    abandoned_ = true;
    release = hold_ && !reading_;
    if (release) hold_ = false;
  }
  context_.TryCancel();
  if (release) RemoveHold();
}

void SubscribeCall::OnReadDone(bool ok) {
  bool release = false;
  {
    std::lock_guard lock(mu_);
    reading_ = false;
    release = hold_ && (!ok || abandoned_);
    if (release) hold_ = false;
  }
  events_.TrySend(ok ? Event::kRead : Event::kReadFailed);
  if (release) RemoveHold();
}

void SubscribeCall::OnDone(const grpc::Status& status) {
  {
    std::lock_guard lock(mu_);
    status_ = status;
  }
  events_.TrySend(Event::kDone);
  // The context may hold the last reference to the channel, whose destruction
  // waits for the gRPC thread running this callback: release it elsewhere.
  boost::asio::post(runtime::Runtime::Process().Executor(), [last = std::move(self_)] {});
}

}  // namespace gnmilib
