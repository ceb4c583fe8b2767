#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "disco/prober.h"
#include "lib/kit/runtime/blocking_pool.h"
#include "lib/kit/runtime/channel.h"
#include "lib/kit/runtime/clock.h"
#include "socket/async_results.h"
#include "socket/pvx_zendor.h"
#include "tarvix/dravin/proxy/v202312/zendor.grpc.pb.h"

namespace zendor::socket {

struct InternalDiscoveryRequest;

// The remote operations the host agent calls on the control socket. One per
// process, owned by a shared_ptr: its jobs and discoveries keep it alive.
// Start before serving.
class PVXServer final : public tarvix::dravin::proxy::v202312::ZendorService::CallbackService,
                        public std::enable_shared_from_this<PVXServer> {
 public:
  // limits bound the asynchronous results and each walk's text; the
  // discoveries' status reports run on status_calls' threads, names are
  // looked up on lookups' and the discoveries' files read and written on
  // files'. The pools and clock must outlive the server.
  PVXServer(kit::runtime::BlockingPool& status_calls, kit::runtime::BlockingPool& lookups,
            kit::runtime::BlockingPool& files, AsyncLimits limits = {},
            const kit::runtime::Clock& clock = kit::runtime::RealClock());

  // Takes the registry and starts the discovery queue's consumer, which
  // stops taking requests when ctx ends. prober answers the discoveries'
  // probes (SNMP when absent).
  void Start(kit::runtime::Context ctx, std::shared_ptr<PVXZendor> zendor,
             std::shared_ptr<disco::Prober> prober = nullptr);

  grpc::ServerUnaryReactor* StartDiscovery(
      grpc::CallbackServerContext* call,
      const tarvix::dravin::proxy::v202312::StartDiscoveryRequest* request,
      tarvix::dravin::proxy::v202312::StartDiscoveryResponse* response) override;
  grpc::ServerUnaryReactor* CancelDiscovery(
      grpc::CallbackServerContext* call,
      const tarvix::dravin::proxy::v202312::CancelDiscoveryRequest* request,
      tarvix::dravin::proxy::v202312::CancelDiscoveryResponse* response) override;
  grpc::ServerUnaryReactor* Inspect(
      grpc::CallbackServerContext* call,
      const tarvix::dravin::proxy::v202312::InspectRequest* request,
      tarvix::dravin::proxy::v202312::InspectResponse* response) override;
  grpc::ServerUnaryReactor* InspectAsync(
      grpc::CallbackServerContext* call,
      const tarvix::dravin::proxy::v202312::InspectAsyncRequest* request,
      tarvix::dravin::proxy::v202312::InspectAsyncResponse* response) override;
  grpc::ServerUnaryReactor* SetLogLevel(
      grpc::CallbackServerContext* call,
      const tarvix::dravin::proxy::v202312::SetLogLevelRequest* request,
      tarvix::dravin::proxy::v202312::SetLogLevelResponse* response) override;
  grpc::ServerUnaryReactor* SnmpWalk(
      grpc::CallbackServerContext* call,
      const tarvix::dravin::proxy::v202312::SnmpWalkRequest* request,
      tarvix::dravin::proxy::v202312::SnmpWalkResponse* response) override;
  grpc::ServerUnaryReactor* SnmpWalkCancel(
      grpc::CallbackServerContext* call,
      const tarvix::dravin::proxy::v202312::SnmpWalkCancelRequest* request,
      tarvix::dravin::proxy::v202312::SnmpWalkCancelResponse* response) override;
  grpc::ServerUnaryReactor* SnmpWalkAsync(
      grpc::CallbackServerContext* call,
      const tarvix::dravin::proxy::v202312::SnmpWalkAsyncRequest* request,
      tarvix::dravin::proxy::v202312::SnmpWalkAsyncResponse* response) override;
  grpc::ServerUnaryReactor* GnmiCapabilities(
      grpc::CallbackServerContext* call,
      const tarvix::dravin::proxy::v202312::GnmiCapabilitiesRequest* request,
      tarvix::dravin::proxy::v202312::GnmiCapabilitiesResponse* response) override;
  grpc::ServerUnaryReactor* GnmiSubscribeOnce(
      grpc::CallbackServerContext* call,
      const tarvix::dravin::proxy::v202312::GnmiSubscribeOnceRequest* request,
      tarvix::dravin::proxy::v202312::GnmiSubscribeOnceResponse* response) override;
  grpc::ServerUnaryReactor* GnmiSubscribeOnceAsync(
      grpc::CallbackServerContext* call,
      const tarvix::dravin::proxy::v202312::GnmiSubscribeOnceAsyncRequest* request,
      tarvix::dravin::proxy::v202312::GnmiSubscribeOnceAsyncResponse* response) override;
  grpc::ServerUnaryReactor* GetAsyncResult(
      grpc::CallbackServerContext* call,
      const tarvix::dravin::proxy::v202312::GetAsyncResultRequest* request,
      tarvix::dravin::proxy::v202312::GetAsyncResultResponse* response) override;
  grpc::ServerUnaryReactor* VerboseSNMPLogging(
      grpc::CallbackServerContext* call,
      const tarvix::dravin::proxy::v202312::VerboseSNMPLoggingRequest* request,
      tarvix::dravin::proxy::v202312::VerboseSNMPLoggingResponse* response) override;
  grpc::ServerUnaryReactor* TestConnection(
      grpc::CallbackServerContext* call,
      const tarvix::dravin::proxy::v202312::TestConnectionRequest* request,
      tarvix::dravin::proxy::v202312::TestConnectionResponse* response) override;
  grpc::ServerUnaryReactor* PollLegacyMetadata(
      grpc::CallbackServerContext* call,
      const tarvix::dravin::proxy::v202312::PollLegacyMetadataRequest* request,
      tarvix::dravin::proxy::v202312::PollLegacyMetadataResponse* response) override;
  grpc::ServerUnaryReactor* PprofLookupAsync(
      grpc::CallbackServerContext* call,
      const tarvix::dravin::proxy::v202312::PprofLookupAsyncRequest* request,
      tarvix::dravin::proxy::v202312::PprofLookupAsyncResponse* response) override;

 private:
  kit::runtime::Task<kit::errors::Result<std::string>> InspectJob(config::InspectRequest request);
  kit::runtime::Task<kit::errors::Result<std::string>> SnmpWalkJob(
      std::string device, std::string oid, std::optional<config::SNMPOptions> options,
      std::string id);
  kit::runtime::Task<kit::errors::Result<std::string>> GnmiSubscribeOnceJob(
      kit::runtime::Context ctx, std::string device, std::string path, int encoding, int format,
      std::string id);
  // Runs job in a task of its own and stores its outcome under id.
  void RunJob(const std::string& id, kit::runtime::Task<kit::errors::Result<std::string>> job,
              bool expire_on_completion);
  kit::runtime::Task<void> ConsumeDiscoveryRequests(kit::runtime::Context ctx);
  // Runs the discovery in a task of its own and forgets it at the end.
  void StartDiscovery(std::shared_ptr<InternalDiscoveryRequest> request);
  // Removes request from the running discoveries unless a later one holds
  // its id.
  void ForgetDiscovery(const std::shared_ptr<InternalDiscoveryRequest>& request);

  kit::runtime::BlockingPool& status_calls_;
  kit::runtime::BlockingPool& lookups_;
  kit::runtime::BlockingPool& files_;
  const AsyncLimits limits_;
  const kit::runtime::Clock& clock_;
  std::shared_ptr<PVXZendor> zendor_;
  std::shared_ptr<disco::Prober> prober_;
  AsyncResults async_results_;
  // The process context: every requested discovery ends with it.
  kit::runtime::Context ctx_;
  kit::runtime::Channel<std::shared_ptr<InternalDiscoveryRequest>> new_start_discovery_reqs_{0};
  std::mutex cancels_mu_;
  // The discoveries that run, by id; an id names one at a time.
  std::map<std::string, std::shared_ptr<InternalDiscoveryRequest>> discoveries_;
};

}  // namespace zendor::socket
