/*
 * Streams discovery progress to a remote gRPC endpoint. Start sets up a TLS channel, then loops:
 * it takes one DiscoResult from updates_ and folds any already queued behind it into that one. It
 * converts the result with ToRequest and sends it as a blocking call on the calls pool, with a
 * per-call deadline and auth metadata. The loop ends after sending a final (complete or cancelled)
 * update, or, without sending, when the channel closes or ctx_ ends with no final update pending.
 * Every exit closes updates_ and fires ended, and failed sends are only logged.
 */
#include "socket/disco_status_client.h"

#include <grpcpp/grpcpp.h>

#include "capability/certificate_pool.h"
#include "lib/kit/env/env.h"
#include "lib/kit/headertext/header_text.h"
#include "lib/kit/runtime/blocking.h"
#include "lib/kit/runtime/task.h"
#include "logger/process.h"
#include "socket/discovery_request.h"
#include "tarvix/pvx/v202312/pvx.grpc.pb.h"

namespace zendor::socket {
namespace {

namespace errors = kit::errors;
namespace runtime = kit::runtime;
namespace pvx = tarvix::pvx::v202312;

constexpr char kAgentIdVariable[] = "TARVIX_AGENT_ID";

// Splits nanoseconds since the epoch into seconds and remainder: 1,500,000,000 ns becomes 1 s and
// 500,000,000 ns.
void SetTime(google::protobuf::Timestamp& out, std::chrono::system_clock::time_point t) {
  const auto nanos =
      std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  out.set_seconds(nanos / 1'000'000'000);
  out.set_nanos(static_cast<int>(nanos % 1'000'000'000));
}

pvx::DiscoveryResultRequest ToRequest(const DiscoResult& update,
                                      const InternalDiscoveryRequest& req,
                                      const std::string& agent_id,
                                      std::chrono::system_clock::time_point now) {
  pvx::DiscoveryResultRequest out;
  out.set_id(update.Id);
  out.set_complete(update.Complete);
  out.set_canceled(update.Cancelled);
  out.set_num_addresses(update.NumAddresses);
  out.set_num_discovered(update.NumDiscovered);
  out.set_num_unused(update.NumUnused);
  for (const DiscoveredDevice& device : update.DiscoveredDevices) {
    pvx::DiscoveredDevice* found = out.add_discovered();
    found->set_name(device.Name);
    found->set_address(device.Address);
    found->set_sysobjectid(device.SysObjectId);
    found->set_group(device.Group);
    found->set_credential_name(device.CredentialName);
  }
  SetTime(*out.mutable_time_started(), req.start);
  SetTime(*out.mutable_time_updated(), now);
  // Only a completed update carries a completion time; a cancelled one does not.
  if (update.Complete) SetTime(*out.mutable_time_completed(), now);
  out.set_agent_id(agent_id);
  for (const std::string& text : update.Errors) out.add_errors()->set_message(text);
  return out;
}

// Takes the newer update's totals, state and errors (which the consumer keeps
// whole) and adds its devices to those not yet sent.
void Fold(DiscoResult& into, DiscoResult newer) {
  // For example, if into holds devices A and B and newer holds C with two errors, the result has
  // newer's counters, flags and two errors, with devices A, B and C.
  std::vector<DiscoveredDevice> devices = std::move(into.DiscoveredDevices);
  devices.insert(devices.end(), std::make_move_iterator(newer.DiscoveredDevices.begin()),
                 std::make_move_iterator(newer.DiscoveredDevices.end()));
  into = std::move(newer);
  into.DiscoveredDevices = std::move(devices);
}

}  // namespace

DiscoStatusClient::DiscoStatusClient(runtime::BlockingPool& calls, runtime::Context ctx,
                                     runtime::Context final_ctx,
                                     config::DiscoControlEndpoint endpoint,
                                     runtime::Channel<DiscoResult> updates,
                                     std::chrono::nanoseconds report_deadline,
                                     const runtime::Clock& clock)
    : calls_(calls),
      ctx_(std::move(ctx)),
      final_ctx_(std::move(final_ctx)),
      endpoint_(std::move(endpoint)),
      updates_(std::move(updates)),
      report_deadline_(report_deadline),
      clock_(clock) {
  auto id = kit::env::Get(kAgentIdVariable);
  if (id) {
    agent_id_ = *id;
  } else {
    logger::CaptureError(
        "discovery status client",
        errors::Errorf("can't find {} in environment, discovery results may not be useful",
                       kAgentIdVariable));
    // Requests still go out, with this placeholder as the agent id.
    agent_id_ = "UNKNOWN";
  }
}

runtime::Task<errors::Error> DiscoStatusClient::Start(const InternalDiscoveryRequest& req,
                                                      runtime::Signal ended) {
  // Once the client has ended, an update sent to it fails and is logged by
  // its sender rather than left unread.
  struct EndedOnExit {
    // Its destructor runs on every return path, including the setup failures below.
    runtime::Channel<DiscoResult>& updates;
    runtime::Signal ended;
    ~EndedOnExit() {
      updates.Close();
      ended.Fire();
    }
  } ended_on_exit{updates_, ended};

  grpc::SslCredentialsOptions tls;
  // Without a shared pool, pem_root_certs stays empty and gRPC uses its default roots.
  if (auto pool = capability::SetupCertificatePoolFromSharedConfig()) {
    tls.pem_root_certs = pool->Pem;
  }
  auto credentials = grpc::SslCredentials(tls);
  if (!credentials) {
    auto err = errors::New("could not create TLS credentials");
    logger::Error("failed to load system cert pool", err);
    co_return err;
  }
  auto channel = grpc::CreateChannel(endpoint_.Address, credentials);
  if (!channel) {
    auto err = errors::Errorf("could not create a channel to {}", endpoint_.Address);
    logger::Error("discovery results reporter failed", err);
    co_return err;
  }
  std::shared_ptr<pvx::PVXService::Stub> stub = pvx::PVXService::NewStub(channel);
  const std::string& id = req.req.id();

  for (;;) {
    auto next = updates_.Receive(ctx_);
    std::optional<DiscoResult> update = co_await std::move(next);
    // Given up: closed first, so that no update can slip in behind the count.
    const bool given_up = !update || ctx_.Err();
    if (given_up) updates_.Close();
    // An endpoint slower than the updates would otherwise fall ever further
    // behind, and the final update would wait behind all the others.
    std::size_t folded = update ? 1 : 0;
    // Drains what is already buffered: three updates waiting behind the received one become one
    // request, with folded at 4.
    while (auto queued = updates_.TryReceive()) {
      if (update) {
        Fold(*update, std::move(*queued));
      } else {
        // When nothing was received but buffered updates remain, the first becomes the base and
        // later ones fold into it.
        update = std::move(*queued);
      }
      ++folded;
    }
    // Folding keeps the last update's flags, so the batch is final when its last update is.
    const bool final = update && (update->Complete || update->Cancelled);
    // The final update goes even so: its call has a deadline of its own.
    if (given_up && !final) {
      if (folded > 0) logger::Warn("discovery status updates given up", "id", id, "updates", folded);
      logger::Debugf("discovery {} DiscoStatusClient cancelled", id);
      co_return errors::Error();
    }
    // Shared so the request outlives the blocking call and can still be logged after it.
    auto request = std::make_shared<pvx::DiscoveryResultRequest>(
        ToRequest(*update, req, agent_id_, clock_.Now()));
    // Copied so the call on the pool uses its own endpoint rather than the member.
    const config::DiscoControlEndpoint endpoint = endpoint_;
    // The final report runs under final_ctx_, so it is still attempted after ctx_ has ended.
    runtime::Context ctx = final ? final_ctx_ : ctx_;
    auto call = runtime::RunBlocking(calls_, ctx,
                                     [stub, request, endpoint, ctx,
                                      wait = report_deadline_]() -> errors::Error {
      grpc::ClientContext call;
      // From the moment it is sent, not from its queueing.
      call.set_deadline(std::chrono::system_clock::now() + wait);
      // The agent id header is read from the environment again at call time and is empty when
      // unset, while the request body carries agent_id_ with its placeholder.
      const std::pair<const char*, std::string> metadata[] = {
          {"x-qv-auth-api-token", endpoint.Token.Value()},
          {"x-qv-auth-email", endpoint.Email.Value()},
          {"x-qv-agent-id", kit::env::Get(kAgentIdVariable).value_or("")}};
      for (const auto& [key, value] : metadata) {
        // gRPC would end the process on it.
        if (!kit::headertext::FitsGrpcMetadata(value)) {
          // The whole call fails before sending when any value does not fit.
          return errors::Errorf("metadata {} holds a control character or a byte outside "
                                "printable ASCII, which gRPC metadata cannot carry",
                                key);
        }
        call.AddMetadata(key, value);
      }
      pvx::DiscoveryResultResponse response;
      // Ending ctx cancels the RPC in flight; the registration is dropped when the lambda returns.
      runtime::DoneRegistration cancel = ctx.OnDone([&call] { call.TryCancel(); });
      grpc::Status status = stub->DiscoveryResult(&call, *request, &response);
      if (!status.ok()) {
        // The status code is logged as its number.
        return errors::Errorf("rpc error: code = {} desc = {}",
                              static_cast<int>(status.error_code()), status.error_message());
      }
      return errors::Error();
    });
    errors::Error err = co_await std::move(call);
    // Why a call was given up, rather than "context canceled".
    if (errors::Is(err, runtime::Canceled) && ctx.Err()) err = runtime::Cause(ctx);
    if (err) {
      // A failed send is only logged, with the number of updates it carried, and the loop goes on.
      logger::CaptureError("can't send DiscoveryResultRequest", err, "id", id, "updates", folded,
                           "sending to", endpoint_.Address, "data", request->ShortDebugString());
    } else {
      logger::Debugf("sent DiscoveryResultRequest to {}, got {}", endpoint_.Address,
                     "&DiscoveryResultResponse{}");
    }
    // The final update ends the loop whether or not its send succeeded; it is not retried.
    if (final) {
      logger::Debugf("discovery {} is complete or cancelled, DiscoStatusClient exiting", id);
      co_return errors::Error();
    }
  }
}

}  // namespace zendor::socket
