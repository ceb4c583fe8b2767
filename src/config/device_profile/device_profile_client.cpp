/*
 * Fetches an agent's device-profile release over gRPC. New builds TLS credentials, using the
 * shared certificate pool when one is set up, and a channel that follows the host map.
 * GetAgentDeviceProfile checks the email and token, sends them as call metadata with the agent id,
 * and turns the response's release into a DeviceProfileConfig. When the caller's context ends, the
 * call is cancelled, and that ending is reported apart from other gRPC failures.
 */
#include "config/device_profile/device_profile_client.h"

#include <grpcpp/grpcpp.h>

#include "capability/certificate_pool.h"
#include "capability/hostmap/global.h"
#include "capability/hostmap/grpc_channel.h"
#include "lib/gnmi/subscribe_call.h"
#include "lib/kit/headertext/header_text.h"
#include "tarvix/pvx/v202406/device_profile.grpc.pb.h"

namespace zendor::config {

namespace errors = kit::errors;
namespace pvx = tarvix::pvx::v202406;

struct DeviceProfileClient::Impl {
  // Follows the host map: each call takes the channel of the map as it is.
  std::unique_ptr<capability::hostmap::ReliableGRPCChannel> channel;
};

DeviceProfileClient::DeviceProfileClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

DeviceProfileClient::~DeviceProfileClient() = default;

errors::Result<std::shared_ptr<const DeviceProfileClient>> DeviceProfileClient::New(
    std::string_view address) {
  grpc::SslCredentialsOptions tls;
  // Without a pool, pem_root_certs stays empty and gRPC uses its default root certificates.
  if (auto pool = capability::SetupCertificatePoolFromSharedConfig()) {
    tls.pem_root_certs = pool->Pem;
  }
  auto credentials = grpc::SslCredentials(tls);
  if (!credentials) return tl::unexpected(errors::New("could not create TLS credentials"));
  auto impl = std::make_unique<Impl>();
  impl->channel = std::make_unique<capability::hostmap::ReliableGRPCChannel>(
      std::string(address), credentials, capability::hostmap::GlobalReliableHostMap());
  // A channel that cannot be built is reported here rather than at the first call.
  if (!impl->channel->Get()) {
    return tl::unexpected(
        errors::Errorf("could not create a channel to {}", impl->channel->Target().Target));
  }
  return std::shared_ptr<const DeviceProfileClient>(new DeviceProfileClient(std::move(impl)));
}

errors::Result<DeviceProfileConfig> DeviceProfileClient::GetAgentDeviceProfile(
    const kit::runtime::Context& ctx, const std::string& agent_id,
    const kit::secret::Secret& email, const kit::secret::Secret& token) const {
  // gRPC would end the process on such a byte.
  if (!kit::headertext::FitsGrpcMetadata(email.Value()) ||
      !kit::headertext::FitsGrpcMetadata(token.Value())) {
    return tl::unexpected(errors::New(
        "the backend email or token holds a control character or a byte outside printable "
        "ASCII, which gRPC metadata cannot carry"));
  }
  grpc::ClientContext call;
  // gRPC takes metadata keys in lower case only; HTTP/2 sends them so anyway.
  call.AddMetadata("x-qv-auth-email", email.Value());
  call.AddMetadata("x-qv-auth-api-token", token.Value());
  pvx::GetAgentDeviceProfileRequest request;
  request.set_agent_id(agent_id);
  pvx::GetAgentDeviceProfileResponse response;

  grpc::Status status;
  {
    // The registration lasts only for this block, so a context that ends after the call returns no
    // longer cancels it.
    kit::runtime::DoneRegistration cancel = ctx.OnDone([&call] { call.TryCancel(); });
    // A new stub on each call takes the channel as the host map has it at that moment.
    auto stub = pvx::AgentDeviceProfileService::NewStub(impl_->channel->Get());
    status = stub->GetAgentDeviceProfile(&call, request, &response);
  }
  if (!status.ok()) {
    // When the context has ended, its own error is wrapped with a Canceled or DeadlineExceeded
    // code instead of gRPC's status. Callers can then match it with errors::Is.
    if (auto ended = ctx.Err()) {
      const bool deadline = errors::Is(ended, kit::runtime::DeadlineExceeded);
      return tl::unexpected(errors::Errorf("rpc error: code = {} desc = {}",
                                           deadline ? "DeadlineExceeded" : "Canceled", ended));
    }
    return tl::unexpected(gnmilib::StatusError(status));
  }

  // A response without a profile or release reads as protobuf defaults, which gives an empty
  // version and no URLs.
  const pvx::DeviceProfileRelease& release = response.device_profile().release();
  return DeviceProfileConfig{
      .Version = release.version(),
      .DownloadURLs = {release.download_urls().begin(), release.download_urls().end()}};
}

}  // namespace zendor::config
