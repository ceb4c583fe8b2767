#pragma once

#include "lib/kit/runtime/blocking_pool.h"
#include "lib/kit/runtime/clock.h"
#include "lib/kit/runtime/context.h"
#include "tarvix/dravin/proxy/v202312/pprof.grpc.pb.h"

namespace zendor::capability {

// Profiles of this process for the host agent. CPU profiles and the heap
// profile come from gperftools; the execution trace and the profiles of
// other runtimes have no counterpart here and answer UNIMPLEMENTED.
class BasePprofService : public tarvix::dravin::proxy::v202312::PprofService::CallbackService {
 public:
  // A CPU profile in progress ends when stop ends (when the server that
  // serves it stops) and is taken on one of local_work's threads; clock times
  // the profiles. Both must outlive the service.
  BasePprofService(kit::runtime::BlockingPool& local_work, kit::runtime::Context stop,
                   const kit::runtime::Clock& clock = kit::runtime::RealClock());

  // The command line, program name first, arguments joined by NUL bytes.
  grpc::ServerUnaryReactor* Cmdline(
      grpc::CallbackServerContext* call,
      const tarvix::dravin::proxy::v202312::CmdlineRequest* request,
      tarvix::dravin::proxy::v202312::CmdlineResponse* response) override;

  // Profiles the process for the requested whole seconds (30 when the
  // duration is absent or not positive), or until the caller cancels or the
  // stop context ends, and answers the pprof data collected. One profile at
  // a time: INTERNAL "Could not enable CPU profiling: ..." otherwise.
  grpc::ServerUnaryReactor* CPUProfile(
      grpc::CallbackServerContext* call,
      const tarvix::dravin::proxy::v202312::CPUProfileRequest* request,
      tarvix::dravin::proxy::v202312::CPUProfileResponse* response) override;

  grpc::ServerUnaryReactor* Trace(grpc::CallbackServerContext* call,
                                  const tarvix::dravin::proxy::v202312::TraceRequest* request,
                                  tarvix::dravin::proxy::v202312::TraceResponse* response) override;

  // The named profile's text; NOT_FOUND "profile not found" for a name no
  // profiler knows.
  grpc::ServerUnaryReactor* Lookup(
      grpc::CallbackServerContext* call,
      const tarvix::dravin::proxy::v202312::LookupRequest* request,
      tarvix::dravin::proxy::v202312::LookupResponse* response) override;

  grpc::ServerUnaryReactor* Profiles(
      grpc::CallbackServerContext* call,
      const tarvix::dravin::proxy::v202312::ProfilesRequest* request,
      tarvix::dravin::proxy::v202312::ProfilesResponse* response) override;

 private:
  kit::runtime::BlockingPool& local_work_;
  const kit::runtime::Context stop_;
  const kit::runtime::Clock& clock_;
};

}  // namespace zendor::capability
