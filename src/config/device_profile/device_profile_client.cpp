#include "config/device_profile/device_profile_client.h"

#include <grpcpp/grpcpp.h>

#include "capability/certificate_pool.h"
#include "capability/hostmap/grpc_target.h"
#include "lib/gnmi/subscribe_call.h"
#include "tarvix/pvx/v202406/device_profile.grpc.pb.h"

namespace zendor::config {

namespace errors = kit::errors;
namespace pvx = tarvix::pvx::v202406;

struct DeviceProfileClient::Impl {
  std::unique_ptr<pvx::AgentDeviceProfileService::Stub> stub;
};

DeviceProfileClient::DeviceProfileClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

DeviceProfileClient::~DeviceProfileClient() = default;

errors::Result<std::shared_ptr<const DeviceProfileClient>> DeviceProfileClient::New(
    std::string_view address) {
  grpc::SslCredentialsOptions tls;
  if (auto pool = capability::SetupCertificatePoolFromSharedConfig()) {
    tls.pem_root_certs = pool->Pem;
  }
  auto credentials = grpc::SslCredentials(tls);
  if (!credentials) return tl::unexpected(errors::New("could not create TLS credentials"));
  const capability::hostmap::GRPCTarget target =
      capability::hostmap::GRPCReliableDnsTarget(address);
  grpc::ChannelArguments args;
  capability::hostmap::ApplyAuthority(target, args);
  auto channel = grpc::CreateCustomChannel(target.Target, credentials, args);
  if (!channel) {
    return tl::unexpected(errors::Errorf("could not create a channel to {}", target.Target));
  }
  auto impl = std::make_unique<Impl>();
  impl->stub = pvx::AgentDeviceProfileService::NewStub(channel);
  return std::shared_ptr<const DeviceProfileClient>(new DeviceProfileClient(std::move(impl)));
}

errors::Result<DeviceProfileConfig> DeviceProfileClient::GetAgentDeviceProfile(
    const kit::runtime::Context& ctx, const std::string& agent_id,
    const kit::secret::Secret& email, const kit::secret::Secret& token) const {
  grpc::ClientContext call;
  // gRPC takes metadata keys in lower case only; HTTP/2 sends them so anyway.
  call.AddMetadata("x-qv-auth-email", email.Value());
  call.AddMetadata("x-qv-auth-api-token", token.Value());
  pvx::GetAgentDeviceProfileRequest request;
  request.set_agent_id(agent_id);
  pvx::GetAgentDeviceProfileResponse response;

  grpc::Status status;
  {
    kit::runtime::DoneRegistration cancel = ctx.OnDone([&call] { call.TryCancel(); });
    status = impl_->stub->GetAgentDeviceProfile(&call, request, &response);
  }
  if (!status.ok()) {
    if (auto ended = ctx.Err()) {
      const bool deadline = errors::Is(ended, kit::runtime::DeadlineExceeded);
      return tl::unexpected(errors::Errorf("rpc error: code = {} desc = {}",
                                           deadline ? "DeadlineExceeded" : "Canceled", ended));
    }
    return tl::unexpected(gnmilib::StatusError(status));
  }

  const pvx::DeviceProfileRelease& release = response.device_profile().release();
  return DeviceProfileConfig{
      .Version = release.version(),
      .DownloadURLs = {release.download_urls().begin(), release.download_urls().end()}};
}

}  // namespace zendor::config
