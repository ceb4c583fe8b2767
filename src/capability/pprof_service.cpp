/*
 * Answers the host agent's pprof calls from the process's own state: the command line from /proc,
 * CPU profiles through the process profiler helpers, and named profiles through the heap profile
 * helpers. Quick answers are built in a lambda handed to AnswerUnary. A CPU profile runs as a
 * coroutine under ServeUnary: it starts the profiler, waits on the clock, then stops it on the
 * blocking pool. Trace is refused at once through FinishUnary.
 */
#include "capability/pprof_service.h"

#include <chrono>
#include <utility>

#include "capability/process_profiles.h"
#include "capability/unary_call.h"
#include "lib/kit/file/read.h"
#include "lib/kit/runtime/blocking.h"
#include "lib/kit/runtime/io.h"
#include "lib/kit/runtime/task.h"

namespace zendor::capability {
namespace {

namespace pb = tarvix::dravin::proxy::v202312;
namespace runtime = kit::runtime;

// Only whole seconds count: "2.900s" gives 2 s, and "0.500s" (0 seconds, positive nanos) gives 0
// s, so it ends at once. An absent duration, "-1s" or a zero duration falls back to 30 s.
std::chrono::seconds ProfileSeconds(const pb::CPUProfileRequest& request) {
  const auto& d = request.duration();
  if (!request.has_duration() || d.seconds() < 0 || (d.seconds() == 0 && d.nanos() <= 0)) {
    return std::chrono::seconds(30);
  }
  return std::chrono::seconds(d.seconds());
}

}  // namespace

BasePprofService::BasePprofService(runtime::BlockingPool& local_work, runtime::Context stop,
                                   const runtime::Clock& clock)
    : local_work_(local_work), stop_(std::move(stop)), clock_(clock) {}

grpc::ServerUnaryReactor* BasePprofService::Cmdline(grpc::CallbackServerContext* call,
                                                    const pb::CmdlineRequest*,
                                                    pb::CmdlineResponse* response) {
  return AnswerUnary(call, [&]() -> grpc::Status {
    auto text = kit::file::ReadWholeFile("/proc/self/cmdline");
    if (!text) return {grpc::StatusCode::INTERNAL, text.error().Message()};
    // The kernel ends every argument with NUL; only the separators are wanted.
    if (!text->empty() && text->back() == '\0') text->pop_back();
    response->set_command(std::move(*text));
    return grpc::Status::OK;
  });
}

grpc::ServerUnaryReactor* BasePprofService::CPUProfile(grpc::CallbackServerContext* call,
                                                       const pb::CPUProfileRequest* request,
                                                       pb::CPUProfileResponse* response) {
  // The duration is worked out before the coroutine starts and is captured by value.
  const std::chrono::seconds duration = ProfileSeconds(*request);
  return ServeUnary(
      call, [this, duration, response](runtime::Context ctx) -> runtime::Task<grpc::Status> {
        // This fails while another profile runs, so only one of two concurrent calls profiles.
        if (auto err = StartCPUProfile()) {
          co_return grpc::Status(grpc::StatusCode::INTERNAL,
                                 "Could not enable CPU profiling: " + err.Message());
        }
        // The caller's cancel or the stop ends the wait early, so that the
        // server's stop, which waits for this call, need not wait out the
        // duration; the profiler stops either way.
        auto [wait_ctx, cut] = runtime::WithCancel(ctx);
        runtime::DoneRegistration at_stop = stop_.OnDone(cut);
        auto wait = clock_.Sleep(wait_ctx, duration);
        // The wait's outcome is not checked: an elapsed, cancelled or stopped wait all go on to
        // stop the profiler.
        co_await std::move(wait);
        // The stop runs under a background context, not ctx, so a cancelled caller still has the
        // profiler stopped and its directory removed. The file reading it does happens on a pool
        // thread.
        auto stop = runtime::RunBlocking(local_work_, runtime::Background(),
                                         [] { return StopCPUProfile(); });
        auto data = co_await std::move(stop);
        // This fails if the profile file cannot be read, or if no profile was started.
        if (!data) co_return grpc::Status(grpc::StatusCode::INTERNAL, data.error().Message());
        response->set_data(std::move(*data));
        co_return grpc::Status::OK;
      });
}

grpc::ServerUnaryReactor* BasePprofService::Trace(grpc::CallbackServerContext* call,
                                                  const pb::TraceRequest*, pb::TraceResponse*) {
  return FinishUnary(call, {grpc::StatusCode::UNIMPLEMENTED,
                            "Could not enable tracing: execution traces are not supported"});
}

grpc::ServerUnaryReactor* BasePprofService::Lookup(grpc::CallbackServerContext* call,
                                                   const pb::LookupRequest* request,
                                                   pb::LookupResponse* response) {
  return AnswerUnary(call, [&]() -> grpc::Status {
    const std::string& name = request->name();
    // Other runtimes' names, and "heap" when no heap profiler runs, give UNIMPLEMENTED before the
    // lookup. Any other unknown name falls through to NOT_FOUND.
    if (UnsupportedProfile(name)) {
      return {grpc::StatusCode::UNIMPLEMENTED,
              "profile " + name + " is not supported by this process"};
    }
    if (!WriteNamedProfile(name, *response->mutable_data())) {
      return {grpc::StatusCode::NOT_FOUND, "profile not found"};
    }
    return grpc::Status::OK;
  });
}

grpc::ServerUnaryReactor* BasePprofService::Profiles(grpc::CallbackServerContext* call,
                                                     const pb::ProfilesRequest*,
                                                     pb::ProfilesResponse* response) {
  return AnswerUnary(call, [&]() -> grpc::Status {
    // When no heap profiler runs, the list is empty and the reply has no profiles.
    for (const auto& profile : NamedProfiles()) {
      pb::Profile& out = *response->add_profiles();
      out.set_name(profile.Name);
      out.set_count(profile.Count);
    }
    return grpc::Status::OK;
  });
}

}  // namespace zendor::capability
