/*
 * Implements the supervised service that every capability offers. GatherMetrics and
 * CapabilityState run their work as coroutine tasks through ServeUnary, while the reload methods
 * answer at once with UNIMPLEMENTED. Options are std::function setters that the constructor
 * applies in order. The metrics manager and the optional health checker they set are captured by
 * value into each handler's task, so a running call keeps its own copy.
 */
#include "capability/supervised_service.h"

#include <chrono>

#include "capability/health_details.h"
#include "capability/metrics_manager.h"
#include "capability/privileges.h"
#include "capability/unary_call.h"
#include "kit/metrics/metric_family_proto.h"
#include "lib/kit/runtime/task.h"

namespace zendor::capability {
namespace {

namespace pb = tarvix::dravin::v202312;
namespace runtime = kit::runtime;
using State = pb::CapabilityState;

// Splits a time point into Timestamp fields; floor keeps nanos non-negative before the epoch, e.g.
// -1.5s gives seconds -2 and nanos 500000000.
void SetTime(google::protobuf::Timestamp& out, runtime::Clock::TimePoint time) {
  const auto since = time.time_since_epoch();
  const auto seconds = std::chrono::floor<std::chrono::seconds>(since);
  out.set_seconds(seconds.count());
  out.set_nanos(static_cast<int>(std::chrono::nanoseconds(since - seconds).count()));
}

}  // namespace

grpc::Status GatherMetricsReply(const kit::metrics::Gathered& gathered,
                                pb::GatherMetricsResponse& reply) {
  // Only a total failure fails the call: no families and two errors give UNKNOWN with both texts
  // joined into one message.
  if (gathered.families.empty() && !gathered.errors.empty()) {
    return {grpc::StatusCode::UNKNOWN, kit::errors::Join(gathered.errors).Message()};
  }
  // When some families were gathered, every failure is reported beside them as text and the call
  // stays OK.
  for (const auto& family : gathered.families) *reply.add_metrics() = kit::metrics::ToProto(family);
  for (const auto& err : gathered.errors) reply.add_errors(err.Message());
  return grpc::Status::OK;
}

SupervisedOption WithMetricsManager(std::shared_ptr<kit::metrics::Manager> manager) {
  return [manager = std::move(manager)](SupervisedOptions& o) { o.metrics_manager = manager; };
}

SupervisedOption WithKitHealth(kit::health::Checker checker) {
  return [checker = std::move(checker)](SupervisedOptions& o) { o.checker = checker; };
}

BaseSupervisedService::BaseSupervisedService(const std::vector<SupervisedOption>& options) {
  for (const auto& option : options) option(options_);
  // The default is applied after the options, so an explicit manager wins and the handlers never
  // see a null manager.
  if (options_.metrics_manager == nullptr) options_.metrics_manager = NewMetricsManager();
}

grpc::ServerUnaryReactor* BaseSupervisedService::GatherMetrics(
    grpc::CallbackServerContext* call, const pb::GatherMetricsRequest*,
    pb::GatherMetricsResponse* response) {
  return ServeUnary(call,
                    [manager = options_.metrics_manager,
                     response](runtime::Context) -> runtime::Task<grpc::Status> {
                      co_return GatherMetricsReply(manager->Gather(), *response);
                    });
}

grpc::ServerUnaryReactor* BaseSupervisedService::CapabilityState(
    grpc::CallbackServerContext* call, const pb::CapabilityStateRequest*,
    pb::CapabilityStateResponse* response) {
  return ServeUnary(
      call,
      [checker = options_.checker, response](runtime::Context ctx) -> runtime::Task<grpc::Status> {
        State& state = *response->mutable_state();
        // Privileges are set in every reply, whether or not there is a checker.
        state.set_privileges(GetPrivileges());
        // Without a checker the state is healthy, stamped with the current wall-clock time.
        if (!checker) {
          state.set_status(State::HEALTH_OK);
          SetTime(*state.mutable_timestamp(), std::chrono::system_clock::now());
          co_return grpc::Status::OK;
        }
        auto run = checker->Run(ctx);
        kit::health::Result result = co_await std::move(run);
        auto metadata = ParseHealthDetails(result.Details);
        // Details that cannot become metadata fail the whole call as UNKNOWN instead of reporting
        // a state.
        if (!metadata)
          co_return grpc::Status(grpc::StatusCode::UNKNOWN, metadata.error().Message());
        // Any status other than StatusOk counts as failing, and the checker's own timestamp is
        // used rather than the current time.
        state.set_status(result.Status == kit::health::StatusOk ? State::HEALTH_OK
                                                                : State::HEALTH_FAILING);
        SetTime(*state.mutable_timestamp(), result.Timestamp);
        // Each failure is stored in errors under its check's name.
        for (const auto& [name, text] : result.Failures) (*state.mutable_errors())[name] = text;
        *state.mutable_metadata() = std::move(*metadata);
        co_return grpc::Status::OK;
      });
}

grpc::ServerUnaryReactor* BaseSupervisedService::ReloadConfig(grpc::CallbackServerContext* call,
                                                              const pb::ReloadConfigRequest*,
                                                              pb::ReloadConfigResponse*) {
  // Answers at once with a fixed status, with no task to run.
  return FinishUnary(call,
                     {grpc::StatusCode::UNIMPLEMENTED, "method ReloadConfig not implemented"});
}

grpc::ServerUnaryReactor* BaseSupervisedService::ReloadConfigBundle(
    grpc::CallbackServerContext* call, const pb::ReloadConfigBundleRequest*,
    pb::ReloadConfigBundleResponse*) {
  return FinishUnary(
      call, {grpc::StatusCode::UNIMPLEMENTED, "method ReloadConfigBundle not implemented"});
}

}  // namespace zendor::capability
